# Runs quillmar-robot on a script in a fresh directory that is partition C: and the current
# directory (so the log file lands there), and
# checks its exit code, its last dump and its error output.
#   ROBOT SCRIPT WORK: the robot, the script, the directory to run in (emptied first)
#   COPY_ROBOT: run a copy of the robot from WORK/bin, away from the help library
#   EXPECT_RC: exit code (default 0); EXPECT_ALARMS: the dump's alarm count
#   EXPECT_IGNORED: the dump's ignoredClicks as JSON; EXPECT_STDERR: a regex for stderr
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(robot "${ROBOT}")
if(COPY_ROBOT)
  file(COPY "${ROBOT}" DESTINATION "${WORK}/bin")
  get_filename_component(name "${ROBOT}" NAME)
  set(robot "${WORK}/bin/${name}")
endif()
if(NOT DEFINED EXPECT_RC)
  set(EXPECT_RC 0)
endif()

set(ENV{QUILLMAR_DRIVES} "C=${WORK}")
execute_process(COMMAND "${robot}" "${SCRIPT}"
                WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 90)
message(STATUS "stdout: ${out}")
message(STATUS "stderr: ${err}")
if(NOT rc STREQUAL "${EXPECT_RC}")
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECT_RC}")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
  message(FATAL_ERROR "stderr does not match '${EXPECT_STDERR}'")
endif()
if(NOT EXPECT_RC EQUAL 0)
  return()
endif()

# The last line of standard output is the script's dump: one JSON object.
string(STRIP "${out}" out)
string(REGEX REPLACE "^.*\n" "" dump "${out}")
string(JSON window GET "${dump}" window)
string(JSON title GET "${dump}" title)
string(JSON alarms GET "${dump}" alarms)
string(JSON first GET "${dump}" messages 0)
string(JSON drive GET "${dump}" drives 0)
string(JSON extractState GET "${dump}" extractState)
string(JSON cdroms LENGTH "${dump}" cdroms)
string(JSON ignored GET "${dump}" ignoredClicks)
string(JSON loadEnabled GET "${dump}" enabled 1000)
string(JSON headerVisible GET "${dump}" visible 1019)
string(JSON log TYPE "${dump}" log)
string(JSON logLength LENGTH "${dump}" log)
math(EXPR logLast "${logLength} - 1")
string(JSON logLast GET "${dump}" log ${logLast})
string(JSON cx GET "${dump}" frame cx)
set(expect
  "window=ON" "title=Quillmar v7.0704" "first=1 partition & 0 CDrom" "drive=C:"
  "extractState=0" "cdroms=0" "loadEnabled=OFF" "headerVisible=OFF" "log=ARRAY" "logLast=Screen Width=1024 & Height=768" "cx=612")
if(DEFINED EXPECT_ALARMS)
  list(APPEND expect "alarms=${EXPECT_ALARMS}")
endif()
if(DEFINED EXPECT_IGNORED)
  list(APPEND expect "ignored=${EXPECT_IGNORED}")
endif()
foreach(pair IN LISTS expect)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  set(key "${CMAKE_MATCH_1}")
  set(want "${CMAKE_MATCH_2}")
  string(REPLACE " " "" got_compact "${${key}}")
  string(REPLACE " " "" want_compact "${want}")
  if(NOT "${${key}}" STREQUAL "${want}" AND NOT got_compact STREQUAL want_compact)
    message(FATAL_ERROR "${key} is '${${key}}', expected '${want}'")
  endif()
endforeach()

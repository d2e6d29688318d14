#!/usr/bin/env bash
# Runs every benchmark side by side in one run and writes bench/README.md from what it measured.
#
#   bench/run.sh            Release build in build-bench (QUILLMAR_BENCH_BUILD_DIR), scratch
#                           files in TMPDIR (default /tmp; about 3 GB at the peak), all removed
#                           at the end.
#
#   QUILLMAR_BENCH_MACHINE  words for the machine in the page (default: the shared build machine).
#
#   QUILLMAR_BENCH_ROUNDS   rounds of the extraction contenders (default 7).
#   QUILLMAR_BENCH_SECONDS  length of the long track (default 4440, 74 minutes).
#   QUILLMAR_BENCH_CAREFUL_ROUNDS  rounds of the careful reads of a cdio: drive (default 5).
#   QUILLMAR_BENCH_JOBS     compilers of the build (default 2, so a shared machine keeps its
#                           other work; the rounds start after the build).
#
# Needs bchunk, cd-paranoia and GNU time (/usr/bin/time, Debian package "time") besides the
# build's own packages, and Xvfb and xdotool for the real window.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILLMAR_BENCH_BUILD_DIR:-build-bench}
readme=bench/README.md
startup_runs=15
rounds=${QUILLMAR_BENCH_ROUNDS:-7}
long_seconds=${QUILLMAR_BENCH_SECONDS:-4440}

command -v bchunk >/dev/null || { echo "bench: bchunk is not installed (apt-get install bchunk)" >&2; exit 1; }
command -v cd-paranoia >/dev/null ||
  { echo "bench: cd-paranoia is not installed (apt-get install cd-paranoia)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: GNU time is not installed (apt-get install time)" >&2; exit 1; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
  { echo "bench: the real window needs Xvfb and xdotool (scripts/setup installs them)" >&2; exit 1; }

echo "bench: building (Release) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${QUILLMAR_BENCH_JOBS:-2}" --target benchmarks quillmar quillmar-robot quillmar-mkdisc demo_disc \
  quillmar_cddrive >/dev/null
bin=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-bench-XXXXXX")
# Everything generated lives here and goes, whatever way the script ends.
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

# Arithmetic on decimals.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---------------------------------------------------------------------------------------------
long_minutes=$((long_seconds / 60))
echo "bench: generating the $long_minutes-minute and the 1-minute disc"
"$bin/tools/mkdisc/quillmar-mkdisc" -o "$work" -n long "audio ${long_seconds}s" >/dev/null
"$bin/tools/mkdisc/quillmar-mkdisc" -o "$work" -n short "audio 60s" >/dev/null
long_bytes=$(stat -c %s "$work/long.bin")
short_bytes=$(stat -c %s "$work/short.bin")
block27=$((27 * 2352))

# run NAME COMMAND...: one run of COMMAND; its wall seconds go to $work/NAME.sec, its peak
# memory (GNU time's maximum RSS, KB) to $work/NAME.kb, its user and system CPU seconds to
# $work/NAME.cpu.
run() {
  local name=$1 t0 t1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$work/$name.rss" "$@" >"$work/$name.out" 2>&1 ||
    { echo "bench: $name failed:" >&2; cat "$work/$name.out" >&2; exit 1; }
  t1=$(date +%s%N)
  calc "%.4f\n" "($t1 - $t0) / 1e9" >>"$work/$name.sec"
  tail -n 1 "$work/$name.rss" | awk '{ print $1 }' >>"$work/$name.kb"
  tail -n 1 "$work/$name.rss" | awk '{ printf "%.2f\n", $2 + $3 }' >>"$work/$name.cpu"
}
# same NAME FILE SKIP DISC: FILE, after its first SKIP bytes, holds exactly the disc's BIN file.
same() {
  cmp -s -i "$3:0" "$2" "$work/$4.bin" || { echo "bench: $1 wrote other bytes than the disc holds" >&2; exit 1; }
  echo "$1" >>"$work/checked-equal"
}
# sized NAME FILE BYTES: FILE has BYTES bytes (a conversion, whose bytes no other contender makes).
sized() {
  [ "$(stat -c %s "$2")" -eq "$3" ] || { echo "bench: $1 wrote a file of the wrong size" >&2; exit 1; }
  echo "$1" >>"$work/checked-size"
}

# rip NAME DISC DATA_BYTES MENU...: the whole program (quillmar-robot: the real program on the
# headless view) chooses the menu items, picks C:, selects track 1 of DISC and presses Extract,
# as a user would from the window; its output must hold 44 + DATA_BYTES bytes, and for 16 bits
# at 44100 Hz exactly the disc's samples.
rip() {
  local name=$1 disc=$2 data=$3 id
  shift 3
  local dir="$work/rip-$name"
  mkdir -p "$dir/c"
  {
    for id in "$@"; do echo "menu $id"; done
    echo "pick 1012 0"
    echo "select 1004 0"
    echo "click 1001"
    echo "wait-line File saved sucessfully! -t 1200"
    echo "close"
  } >"$dir/script"
  (cd "$dir" && export QUILLMAR_DRIVES="C=$dir/c;E=image:$work/$disc.cue" &&
    run "$name" "$bin/quillmar-robot" "$dir/script")
  local bytes
  bytes=$(stat -c %s "$work/$disc.bin")
  if [ "$data" -eq "$bytes" ]; then same "$name" "$dir/c/TRACK01.WAV" 44 "$disc"; else sized "$name" "$dir/c/TRACK01.WAV" $((data + 44)); fi
  rm -rf "$dir"
}
# window NAME SECTORS: the real quillmar on a private X display (bench/window), used with the
# mouse: cache Off, SECTORS per transfer, C: picked, track 1 of the long disc extracted. Its
# time is the program's own (the launch to the table of contents, the Extract click to the
# saved track), without the driver's clicks in between; its CPU is the whole process's up to the
# saved track, and NAME.gui its GUI thread's during the extraction.
window() {
  local name=$1 dir="$work/window-$1" line
  mkdir -p "$dir"
  line=$("$bin/bench/window/bench_window" "$bin/quillmar" "$work/long.cue" "$dir" "$2" 2>"$work/$name.out") ||
    { echo "bench: $name failed:" >&2; cat "$work/$name.out" >&2; exit 1; }
  sed -n 's/.*run=\([0-9.]*\).*/\1/p' <<<"$line" >>"$work/$name.sec"
  sed -n 's/.* cpu=\([0-9.]*\).*/\1/p' <<<"$line" >>"$work/$name.cpu"
  sed -n 's/.*gui_extract=\([0-9.]*\).*/\1/p' <<<"$line" >>"$work/$name.gui"
  same "$name" "$dir/c/TRACK01.WAV" 44 long
  rm -rf "$dir"
}
# copy NAME ARGS...: the plain limit, read+write of fixed blocks of the BIN file.
copy() {
  local name=$1
  shift
  run "$name" "$bin/bench/limits/bench_copy" "$@" "$work/long.bin" "$work/out.bin"
  same "$name" "$work/out.bin" 0 long
  rm -f "$work/out.bin"
}

cache_off=267 sec1=258 bits8=286 rate22050=289
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Rounds of every contender in turn, each next to the limit it is measured against, so that what
# else the machine does falls on all of them alike.
for round in $(seq "$rounds"); do
  echo "bench: extraction of the $long_minutes-minute disc, round $round of $rounds"
  copy copy27 "$block27"
  rip off27 long "$long_bytes" $cache_off
  window window27 27
  run cp cp "$work/long.bin" "$work/out.bin"
  same cp "$work/out.bin" 0 long
  rm -f "$work/out.bin"
  mkdir -p "$work/bchunk"
  run bchunk bchunk -w "$work/long.bin" "$work/long.cue" "$work/bchunk/track"
  same bchunk "$work/bchunk/track01.wav" 44 long
  rm -rf "$work/bchunk"
  run paranoia cd-paranoia -Z -d "$work/long.cue" 1 "$work/paranoia.wav"
  same paranoia "$work/paranoia.wav" 44 long
  rm -f "$work/paranoia.wav"
  copy copy1 2352
  rip off1 long "$long_bytes" $cache_off $sec1
  window window1 1
  copy dsync27 --dsync "$block27"
  rip on27 long "$long_bytes"
  rip bits8 long $((long_bytes / 2)) $cache_off $bits8
  rip rate22050 long $((long_bytes / 2)) $cache_off $rate22050
  rip short short "$short_bytes" $cache_off
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------------------------
# CPU time at a real drive's pace: both programs read the same track through the software CD
# drive (tests/cddrive) with its speed fault at 52x, so that both wait for the same disc at the
# same pace: Quillmar from a cd: drive, careful reads on and off, cd-paranoia from the drive's
# device (full mode and -Z). Its rows go to the goals of this page, its details to a page of
# their own, bench/checks.md.
pace_dir="$work/pace" pace_minutes=5 pace_runs=5
measure_cpu_at_drive_pace() {
  local dir=$pace_dir minutes=$pace_minutes runs=$pace_runs
  mkdir -p "$dir/drive"
  echo "bench: CPU time of a $minutes-minute track at 52x ($runs rounds)"
  "$bin/tools/mkdisc/quillmar-mkdisc" -o "$dir" -n pace "audio $((minutes * 60))s" >/dev/null
  # The drive: /dev/sr0 of the preloaded library, the track's disc in it, reads at 52x; every
  # run starts in $dir.
  local drive=(env -C "$dir" CDDRIVE_DEVICE=/dev/sr0 "CDDRIVE_IMAGE=$dir/pace.cue" "CDDRIVE_STATE=$dir/drive"
    CDDRIVE_FAULTS=speed=52 "LD_PRELOAD=$bin/tests/cddrive/libcddrive.so")
  # cpu NAME COMMAND...: one run's user plus system seconds (GNU time) appended to $dir/NAME.cpu.
  cpu() {
    local name=$1
    shift
    /usr/bin/time -f '%U %S' -o "$dir/$name.time" "$@" >"$dir/$name.out" 2>&1 ||
      { echo "bench: $name failed:" >&2; cat "$dir/$name.out" >&2; exit 1; }
    awk '{ printf "%.3f\n", $1 + $2 }' "$dir/$name.time" >>"$dir/$name.cpu"
  }
  # same_pace NAME FILE: FILE, after its 44-byte header, holds exactly the track; compared
  # outside the time, so that the comparison's own CPU is counted for neither side.
  same_pace() {
    cmp -s -i 44:0 "$2" "$dir/pace.bin" || { echo "bench: $1 wrote other bytes than the disc holds" >&2; exit 1; }
  }
  printf 'menu %s\npick 1012 0\nselect 1004 0\nclick 1001\nwait-line File saved sucessfully! -t 1200\nclose\n' \
    "$cache_off" >"$dir/script"
  # pace_rip NAME OPTIONS: the whole program extracts the track from the drive.
  pace_rip() {
    rm -rf "$dir/c" && mkdir -p "$dir/c"
    cpu "$1" "${drive[@]}" QUILLMAR_DRIVES="C=$dir/c;E=cd:/dev/sr0$2" "$bin/quillmar-robot" "$dir/script"
    same_pace "$1" "$dir/c/TRACK01.WAV"
  }
  # pace_paranoia NAME OPTIONS...: cd-paranoia reads the same track from the drive to a WAV file.
  pace_paranoia() {
    local name=$1
    shift
    rm -f "$dir/p.wav"
    cpu "$name" "${drive[@]}" cd-paranoia -q "$@" -d /dev/sr0 -w 1 "$dir/p.wav"
    same_pace "$name" "$dir/p.wav"
  }
  for _ in $(seq "$runs"); do
    pace_rip on ""
    pace_paranoia paranoia
    pace_rip off ",paranoia=off"
    pace_paranoia paranoia_z -Z
  done
  rm -rf "$dir/c" "$dir/p.wav"
  pace_bytes=$(stat -c %s "$dir/pace.bin")
}
pace_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
measure_cpu_at_drive_pace
pace_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
pace_med() { median <"$pace_dir/$1.cpu"; }
pace_min() { sort -g "$pace_dir/$1.cpu" | head -n 1; }

med() { median <"$work/$1.sec"; }
least() { sort -g "$work/$1.sec" | head -n 1; }
# rel NAME LIMIT STAT: the rate of NAME over LIMIT's, from their medians or their minimums.
rel() { calc "%.2f" "$($3 "$2") / $($3 "$1")"; }
goal_met() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g ? "met" : "short") }'; }
# goal_line LABEL GOAL MEDIAN MINIMUM [le]: a row of the goals; "le" for a goal of at most GOAL.
goal_line() {
  local verdict
  if [ "${5:-ge}" = le ]; then
    verdict=$(awk -v r="$3" -v g="$2" 'BEGIN { print (r <= g ? "met" : "short") }')
    printf '| %s | at most %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$verdict"
  else
    printf '| %s | at least %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$(goal_met "$3" "$2")"
  fi
}
cpu_med() { median <"$work/$1.cpu"; }
cpu_least() { sort -g "$work/$1.cpu" | head -n 1; }
# cpu_row LABEL NAME BASE: NAME's CPU seconds, and how many times BASE's that is.
cpu_row() {
  printf '| %s | %.2f | %.2f | %.2f | %.2f |\n' "$1" "$(cpu_med "$2")" "$(cpu_least "$2")" \
    "$(calc "%.2f" "$(cpu_med "$2") / $(cpu_med "$3")")" "$(calc "%.2f" "$(cpu_least "$2") / $(cpu_least "$3")")"
}
extract_row() {
  local label=$1 name=$2 limit=$3
  printf '| %s | %.2f | %.2f | %s | %s | %s |\n' "$label" "$(med "$name")" "$(least "$name")" \
    "$(calc "%.0f" "$long_bytes / 1e6 / $(med "$name")")" "$(rel "$name" "$limit" med)" "$(rel "$name" "$limit" least)"
}
goal_row() {
  local label=$1 name=$2 limit=$3 goal=$4 r
  r=$(rel "$name" "$limit" med)
  printf '| %s | at least %s | %s | %s | %s |\n' "$label" "$goal" "$r" "$(rel "$name" "$limit" least)" "$(goal_met "$r" "$goal")"
}
checked_equal=$(sort -u "$work/checked-equal" | paste -sd' ')
checked_size=$(sort -u "$work/checked-size" | paste -sd' ')

# ---------------------------------------------------------------------------------------------
echo "bench: the extraction job alone (bench/extract)"
"$bin/bench/extract/bench_extract" >"$work/job.out" 2>&1 ||
  { cat "$work/job.out" >&2; exit 1; }
job_table=$(sed -n '/^contender /,$p' "$work/job.out")
job_floor=$(sed -n 's/^peak memory floor inherited by bchunk and cp: \([0-9]*\) KB$/\1/p' "$work/job.out")

echo "bench: Read Long against buffered reads (bench/readlong)"
"$bin/bench/readlong/bench_readlong" 74 >"$work/readlong.out" 2>&1 || { cat "$work/readlong.out" >&2; exit 1; }
plain_line=$(grep '^plain buffered reads:' "$work/readlong.out")
readl_line=$(grep '^Read Long,' "$work/readlong.out")
readl_ratio=$(sed -n 's/^ratio driver\/plain: //p' "$work/readlong.out")
mbs_of() { sed -n 's/.*: *\([0-9.]*\) MB\/s.*/\1/p' <<<"$1"; }
speed_of() { sed -n 's/.*(\([0-9]*\)x audio speed).*/\1/p' <<<"$1"; }

echo "bench: the conversions against memcpy (bench/convert)"
"$bin/bench/convert/bench_convert" --benchmark_format=csv >"$work/convert.csv" 2>"$work/convert.err" ||
  { cat "$work/convert.err" >&2; exit 1; }
# bytes_per_second is the sixth column of the CSV, the benchmark's name the first.
bps_of() { awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", $6 }' "$work/convert.csv"; }
memcpy_bps=$(bps_of BM_Memcpy)
# ns_of NAME: the benchmark's CPU time an iteration in µs (the CSV's third column is in ns).
ns_of() { awk -F, -v n="\"$1\"" '$1 == n { printf "%.1f", $3 / 1000 }' "$work/convert.csv"; }
convert_row() {
  local label=$1 name=$2 bps
  bps=$(bps_of "$name")
  printf '| %s | %s | %s |\n' "$label" "$(calc "%.0f" "$bps / 1e6")" "$(calc "%.3f" "$bps / $memcpy_bps")"
}

# ---------------------------------------------------------------------------------------------
echo "bench: start-up to the first shown window ($startup_runs runs, each beside the floor)"
mkdir -p "$work/startup/c"
: >"$work/startup/launch"
: >"$work/startup/exec"
: >"$work/startup/floor"
: >"$work/startup/sized"
for _ in $(seq "$startup_runs"); do
  t0=$(date +%s.%N)
  (cd "$work/startup" && QT_QPA_PLATFORM=offscreen QUILLMAR_REPORT_SHOWN=1 QUILLMAR_CLOSE_AFTER_MS=300 \
    QUILLMAR_DRIVES="C=$work/startup/c;E=image:$bin/demo/demo.cue" \
    "$bin/quillmar" >/dev/null 2>"$work/startup/err") ||
    { cat "$work/startup/err" >&2; exit 1; }
  line=$(grep 'main window shown' "$work/startup/err")
  sed -n 's/.*shown \([0-9]*\) ms after process start.*/\1/p' <<<"$line" >>"$work/startup/exec"
  shown=$(sed -n 's/.*wall clock \([0-9.]*\)).*/\1/p' <<<"$line")
  calc "%.1f\n" "($shown - $t0) * 1000" >>"$work/startup/launch"
  t0=$(date +%s.%N)
  QT_QPA_PLATFORM=offscreen "$bin/bench/limits/bench_qt_floor" >/dev/null 2>"$work/startup/err" ||
    { cat "$work/startup/err" >&2; exit 1; }
  shown=$(sed -n 's/.*window shown (wall clock \([0-9.]*\)).*/\1/p' "$work/startup/err")
  calc "%.1f\n" "($shown - $t0) * 1000" >>"$work/startup/floor"
  t0=$(date +%s.%N)
  QT_QPA_PLATFORM=offscreen "$bin/bench/limits/bench_qt_floor" --sized >/dev/null 2>"$work/startup/err" ||
    { cat "$work/startup/err" >&2; exit 1; }
  shown=$(sed -n 's/.*window shown (wall clock \([0-9.]*\)).*/\1/p' "$work/startup/err")
  calc "%.1f\n" "($shown - $t0) * 1000" >>"$work/startup/sized"
done
startup_launch=$(median <"$work/startup/launch")
startup_exec=$(median <"$work/startup/exec")
startup_floor=$(median <"$work/startup/floor")
startup_launch_min=$(sort -g "$work/startup/launch" | head -n 1)
startup_floor_min=$(sort -g "$work/startup/floor" | head -n 1)
startup_sized=$(median <"$work/startup/sized")
startup_sized_min=$(sort -g "$work/startup/sized" | head -n 1)
startup_sized_all=$(paste -sd' ' "$work/startup/sized")
startup_all=$(paste -sd' ' "$work/startup/launch")
startup_floor_all=$(paste -sd' ' "$work/startup/floor")

echo "bench: a worker's control changes and sends (bench/pm)"
"$bin/bench/pm/bench_pm" --benchmark_format=csv >"$work/pm.csv" 2>"$work/pm.err" || { cat "$work/pm.err" >&2; exit 1; }
# real_time (ns per call) is the third column.
ns_of() { awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", $3 }' "$work/pm.csv"; }
# pm_row LABEL NAME PLAIN: NAME's time per call, and how many times PLAIN's that is.
pm_row() { printf '| %s | %s | %s |\n' "$1" "$(ns_of "$2")" "$(calc "%.1f" "$(ns_of "$2") / $(ns_of "$3")")"; }

# ---------------------------------------------------------------------------------------------
when=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal:/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo)
disk=$(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }')
machine=${QUILLMAR_BENCH_MACHINE:-"a shared build machine; other builds ran beside this run (load average below)"}
compiler=$(c++ --version | head -n 1)
kernel=$(uname -r)

cat >"$readme" <<EOF
# Benchmarks

Run on demand, not by the test command: \`bench/run.sh\` builds the Release configuration and the
\`benchmarks\` target, runs everything below side by side in one run, and writes this page. Every
disc is generated (tools/mkdisc) in a scratch directory and removed at the end. Set
\`QUILLMAR_BENCH_MACHINE\` to describe another machine than the one below.

| last run | $when |
|---|---|
| machine | $machine |
| processors visible | $(nproc), $cpu |
| memory | $memory |
| scratch disk | $disk |
| system | Linux $kernel, $compiler |
| load average (1, 5, 15 min) | $load_before before the extraction rounds, $load_after after them |

Figures from a shared machine swing from run to run; the ratios measured side by side in one run
are what to compare.

## Extraction of a $long_minutes-minute disc

One generated disc of one $long_minutes-minute audio track ($(calc "%.0f" "$long_bytes / 1e6") MB of CUE/BIN, in the page cache
after generation), written to the scratch disk. Each contender is a process of its own, timed
from its launch to its end (and measured by GNU time), in $rounds rounds of all of them in turn,
each contender next to the limit it is measured against. The table gives each one's median and
fastest round, and its rate over its limit's, from the medians and from the minimums.

The limits, named for what they are:

- plain read+write: \`bench/limits/bench_copy\`, a loop of \`read\` and \`write\` of the BIN file in
  blocks of the same size as the program's transfers. It is the limit for a program that must
  see every sample: the same system calls, nothing else.
- the same with the output opened \`O_DSYNC\`: the limit for the cache On, whose writes must be on
  the disk before they return.
- \`cp\` is shown, not used as a limit: it copies inside the kernel and never sees the samples.

Quillmar is the whole program (\`quillmar-robot\`, the real program on the headless view) choosing
the menu items, picking C:, selecting the track and pressing Extract; WAV, 16 bit 44100 Hz and 27
sectors per transfer unless the row says otherwise; its time includes starting and closing the
program. Bytes checked equal to the disc's BIN file (after the 44-byte WAV header where there is
one), in every round: $checked_equal. Checked by size only (a conversion that no other contender
makes): $checked_size.

| contender | median s | min s | MB/s (median) | rate / limit (medians) | rate / limit (minimums) |
|---|---|---|---|---|---|
$(extract_row "plain read+write, 63504-byte blocks (27 sectors): the limit" copy27 copy27)
$(extract_row "cp (copies inside the kernel; over plain read+write)" cp copy27)
$(extract_row "bchunk -w (over plain read+write)" bchunk copy27)
$(extract_row "cd-paranoia -Z on the cue (over plain read+write)" paranoia copy27)
$(extract_row "Quillmar, cache Off, 27 sectors (over plain read+write)" off27 copy27)
$(extract_row "Quillmar, the real Qt window, cache Off, 27 sectors (over Quillmar headless)" window27 off27)
$(extract_row "plain read+write, 2352-byte blocks: the limit of 1 sector per transfer" copy1 copy1)
$(extract_row "Quillmar, cache Off, 1 sector per transfer (over read+write of 2352 bytes)" off1 copy1)
$(extract_row "Quillmar, the real Qt window, cache Off, 1 sector (over Quillmar headless)" window1 off1)
$(extract_row "plain read+write, 63504-byte blocks, O_DSYNC writes: the limit of the cache On" dsync27 dsync27)
$(extract_row "Quillmar, cache On, 27 sectors (over the O_DSYNC writes)" on27 dsync27)
$(extract_row "Quillmar, cache Off, 8 bits, 44100 Hz (over Quillmar 16 bits)" bits8 off27)
$(extract_row "Quillmar, cache Off, 16 bits, 22050 Hz (over Quillmar 44100 Hz)" rate22050 off27)

The MB/s are the disc's bytes over the seconds, whatever the output's size.

| goal | | medians | minimums | |
|---|---|---|---|---|
$(goal_row "cache Off, 27 sectors, whole run over plain read+write" off27 copy27 0.9)
$(goal_row "cache Off, 1 sector, over plain read+write of 2352-byte blocks" off1 copy1 0.8)
$(goal_row "cache On over O_DSYNC writes of the same blocks" on27 dsync27 0.95)
$(goal_row "real Qt window over headless, 27 sectors" window27 off27 0.9)
$(goal_line "start-up to the first window, over a minimal Qt Widgets program (times its time)" 1.3 \
  "$(calc "%.2f" "$startup_launch / $startup_floor")" "$(calc "%.2f" "$startup_launch_min / $startup_floor_min")" le)
$(goal_line "CPU of the real window at 1 sector over the same run headless (times its CPU)" 1.2 \
  "$(calc "%.2f" "$(cpu_med window1) / $(cpu_med off1)")" "$(calc "%.2f" "$(cpu_least window1) / $(cpu_least off1)")" le)
$(goal_row "cache Off, 27 sectors, over bchunk -w" off27 bchunk 2)
$(goal_line "CPU at 52x, both on the same drive, careful reads on, over cd-paranoia (times its CPU; bench/checks.md)" 1 \
  "$(calc "%.2f" "$(pace_med on) / $(pace_med paranoia)")" "$(calc "%.2f" "$(pace_min on) / $(pace_min paranoia)")" le)
$(goal_line "CPU at 52x, both on the same drive, careful reads off, over cd-paranoia -Z (times its CPU; bench/checks.md)" 1 \
  "$(calc "%.2f" "$(pace_med off) / $(pace_med paranoia_z)")" "$(calc "%.2f" "$(pace_min off) / $(pace_min paranoia_z)")" le)
$(goal_row "8 bits over 16 bits (it writes half)" bits8 off27 1)
$(goal_row "22050 Hz over 44100 Hz (it writes half)" rate22050 off27 1)

The rates are over their limits' (higher is better); the start-up and the CPU are times their
floor's (lower is better). Medians and minimums are each contender's over the same interleaved
rounds.

## CPU of the real window

The real \`quillmar\` on a private X display (Xvfb, \`bench/window/bench_window\`), used with the
mouse as a person would: cache Off, the sectors per transfer chosen from the Config menu, C:
picked, track 1 of the $long_minutes-minute disc selected, Extract; its output checked equal to the
BIN in every round. Its row in the table above counts the program's own time: from the launch
to the table of contents shown, and from the Extract click to the saved track shown in the
window, not the driver's clicks in between. Beside it, Quillmar headless (\`quillmar-robot\`) in
the same round. CPU is user plus system time of the whole process (GNU time for the headless
run; the kernel's count up to the saved track for the window, start-up included); the GUI
thread's column is the window's own thread during the extraction alone. The window keeps the
view's geometry file (\`QUILLMAR_GEOMETRY\`) for the driver to see it, rewritten after every
repaint of the model's changes; a user's window does not.

| contender | CPU s (median) | CPU s (min) | over headless (medians) | over headless (minimums) |
|---|---|---|---|---|
$(cpu_row "Quillmar headless, 27 sectors" off27 off27)
$(cpu_row "the real Qt window, 27 sectors" window27 off27)
$(cpu_row "Quillmar headless, 1 sector" off1 off1)
$(cpu_row "the real Qt window, 1 sector" window1 off1)

The window's GUI thread during the extraction, medians: $(median <"$work/window27.gui") s at 27 sectors, $(median <"$work/window1.gui") s
at 1 sector.

## Peak memory by track length

The whole program's peak resident memory (GNU time's maximum RSS of \`quillmar-robot\`) while it
extracts one track, cache Off, the highest of its $rounds rounds:

| track | peak memory |
|---|---|
| 1 minute ($(calc "%.1f" "$short_bytes / 1e6") MB) | $(calc "%.1f" "$(sort -g "$work/short.kb" | tail -n 1) / 1024") MB |
| $long_minutes minutes ($(calc "%.0f" "$long_bytes / 1e6") MB) | $(calc "%.1f" "$(sort -g "$work/off27.kb" | tail -n 1) / 1024") MB |
| $long_minutes minutes, 1 sector per transfer | $(calc "%.1f" "$(sort -g "$work/off1.kb" | tail -n 1) / 1024") MB |
| $long_minutes minutes, cache On | $(calc "%.1f" "$(sort -g "$work/on27.kb" | tail -n 1) / 1024") MB |

It does not grow with the track: the job holds three buffers of 27 x 2352 bytes, whatever the
track's length.

## Start-up to the first shown window

The real \`quillmar\` on Qt's offscreen platform with the demo disc in E:, started $startup_runs times; the
view's \`QUILLMAR_REPORT_SHOWN\` hook reports when the window system first exposes the main
window, and \`QUILLMAR_CLOSE_AFTER_MS\` closes it again. Beside each start, the floor: a minimal
Qt Widgets program (\`bench/limits/bench_qt_floor\`, one label in a window) that reports its
first expose the same way and ends.

| measured from | median | min |
|---|---|---|
| the launch by the script, Quillmar | $startup_launch ms | $startup_launch_min ms |
| the launch by the script, the minimal Qt Widgets program (the floor) | $startup_floor ms | $startup_floor_min ms |
| the launch by the script, the same program sizing its window by its text first | $startup_sized ms | $startup_sized_min ms |
| the process's start as the kernel records it, Quillmar | $startup_exec ms | |

Quillmar takes $(calc "%.2f" "$startup_launch / $startup_floor") times the floor's median ($(calc "%.2f" "$startup_launch_min / $startup_floor_min") of the
minimums), and $(calc "%.2f" "$startup_launch / $startup_sized") times the median of the floor that sizes its window by its text. The
kernel keeps a process's start in ticks of 10 ms, rounded down, so the third figure may read up
to 10 ms longer than the first. The runs from the launch, in order: Quillmar $startup_all ms;
the floor $startup_floor_all ms; the floor sized by its text $startup_sized_all ms.

Before its window shows, every start writes some 25 lines to the log, each written through to
the disk by design: on a disk that other programs keep busy (see the spread of the cache On
rows) the start waits for them, and its median moves far more than its minimum.

## What bounds the rows that stay short

Profiles taken apart from the run above, the same day on the same machine (shared with other
builds; figures are medians of interleaved runs, and for the start-up of copies of the program
that print a time stamp at each step, made for the measurement only).

The transfer rows, 1 and 27 sectors, cache Off:

- What a block costs. Before: a \`strace -c\` of a 1-sector run of a 5-minute track (22,500
  blocks) had 22,504 \`pread64\` and 22,532 \`write\`, one each a block as the plain loop makes
  them, and besides them 1,479 \`read\`s (the watcher's inotify descriptor, all but a few empty:
  the thorough check after every 16th Read Long drains it) and 4,333 \`newfstatat\` (the
  identities of the sheet and the BIN at each thorough check, the job's \`fstat\` of its file
  every 16th write): 2.25 system calls a block. The gap to the loop was CPU: the job's thread
  spent 0.83 us of user time a block (\`perf record -F 9999 -g\` of the whole 74-minute run at 1
  sector, 333,000 blocks; the job thread's samples outside the kernel over the blocks; median of
  three runs, 0.82 to 0.86), spread over some twenty small functions: the status line (the
  window looked up by id among the dialog's children, "Left %ld KB" formatted by \`snprintf\`, the
  class name compared as strings twice), nine mutex pairs and two precise clock reads a block.
- What changed, each measured against the code before it in interleaved runs. The job looks
  its status window up once a track and fills the format's one number by hand; a window knows
  from its creation whether it is a plain control, so a worker's text set compares no class
  names; the task progress finds its window and thins under the one lock of the model, and it
  and the driver's change check read the coarse monotonic clock (a few milliseconds of
  resolution against their quarter second). Together: 0.83 to 0.58 us of user time a block
  (0.53 to 0.63), but hardly a whole-run figure on their own (0.655 before, 0.658 after, 1
  sector, 30-minute disc, five rounds). The step that shows is the image drive's read-ahead: a
  Read Long of fewer than 16 sectors is served from one \`pread\` of 32 sectors, as a drive reads
  ahead, so the same 5-minute run makes 708 \`pread64\` instead of 22,504 (1.25 system calls a
  block). Every request still looks at the watcher before and after it, and the thorough check
  comes as before, after a read that reaches a track's last sector and every 16th Read Long or
  quarter second: what the read-ahead holds was read before those checks, so a change is seen
  within the same bound. On the 30-minute disc the read-ahead took the 1-sector row from 0.658
  to 0.793 of its limit. On the 74-minute disc, seven interleaved rounds (the order of the two
  builds swapped every round), the code before against the code after: 1 sector 0.70 (minimum
  0.71) to 0.85 (0.87) of the loop; on a busier machine 0.68 (0.68) to 0.88 (0.88). The
  27-sector row does not move with these changes (eleven rounds: 0.94 (0.88) before, 0.94 (0.89)
  after; another eleven 0.85 (0.88) and 0.85 (0.86)): its blocks are few, and its gap to the loop
  is the fixed cost of a run, which swings with the machine.
- What is left at 1 sector. In the job thread 85 % of the samples are now in the kernel: ext4's
  write path and the copies of the one \`write\` a block, as the loop's, and the kernel's
  file-table look-up (\`__fget_files\`) that every call pays because the process has other
  threads. Of the user time the largest rows are glibc's: the mutex pairs (the handle table
  looked up twice, the driver's request taken, left for the read and taken again, the
  read-ahead's, the model's for the text and the progress, the view's), the write's wrapper and
  its cancellation switches, then the copy out of the read-ahead; no function of the program is
  above 1 % of the thread's samples. At 27 sectors the transfer is close to the loop (the row's
  gap is the run's fixed cost, next point).
- Of the fixed cost of a run, the six Seek requests before each track are answered by the
  driver from the disc's layout after its change check: a few microseconds each, well under a
  tenth of a millisecond for the six, on an image and on a real drive alike. Closing the track
  is a \`close\` (and for the cache On the release of the last window of pages). What does cost is
  the log, written through to the disk line by line: every line is a journal commit on this disk,
  0.3 ms and more (more while other builds write), and a track writes five of them (the free
  space before and after, the three request lines). The rest of the fixed time in the headless
  rows is the program's start and close (below) and \`quillmar-robot\` itself: it looked every
  5 ms for the program to be idle after each of its commands, some 90 ms of sleeps in a traced
  run of one short track; it now looks again when the program tells of a change (the CPU at 52x
  below), and a run of a 1-second track takes about 25 ms from launch to end.

The real window. The view used to apply every control change as it came: at 1 sector per
transfer the status line was laid out, painted and sent to the X server thousands of times a
second. It now applies the model's changes at most once a frame (16 ms), the first change after
a quiet frame at once and the last of a burst at the end of its frame. On a 10-minute disc at 1
sector per transfer, five interleaved runs each (CPU of the whole process from its start to the
saved track; the GUI thread during the extraction):

| the real window, 1 sector, 10-minute disc | whole process CPU s | GUI thread CPU s |
|---|---|---|
| applying every change as it came | 0.69 (0.50 to 0.74) | 0.17 (0.07 to 0.24) |
| at most once a frame | 0.51 (0.47 to 0.55) | 0.05 (0.04 to 0.06) |
| Quillmar headless, the same run (GNU time) | 0.39 (0.38 to 0.40) | |

What the window still costs beyond headless is its start (Qt, the fonts, the widgets: about
0.1 s of CPU, the same for any track) and the frames it paints; on the long disc of the table
the start counts for less. Since the robot's waits stopped polling, the headless runs
lost some of their fixed time, and the window's start weighs the more in its row over headless
at 27 sectors, whose blocks are few.

CPU at 52x (the goal rows, details in bench/checks.md): both programs read the track from the
same software drive at 52x, Quillmar through a \`cd:\` drive, cd-paranoia from the drive's device,
so both wait for the same disc at the same pace. A \`perf record\` of a careful-reads-off run: the
job's thread has 87 % of the samples, the window's thread 9 % (its start and its idle wakes), the
robot's 3 % (it looks again only when the program tells of a change, where it looked every 5 ms
and had 25 %); the rip's checksums (\`crc32_z\` and \`AddTrackSamples\`, the CRC and the
AccurateRip sums cd-paranoia does not make) were 15 % of the samples; they now cost 3.3 us a
block (the sample conversions below), and what is left over \`cd-paranoia -Z\` is the program's
start and its wakes (bench/checks.md).

Start-up to the first window, offscreen: copies of the program and of the floor that print a
time stamp at each step, 21 interleaved starts of each program, 15 of the floor (milliseconds
after the launch, median and in brackets minimum); before, libcurl linked into the program,
after, loaded at the first fetch:

| step | before | after | the floor |
|---|---|---|---|
| \`main\` reached (loading and linking the libraries) | 17.9 (15.8) | 13.9 (10.9) | 12.5 (10.1) |
| the application object made | +1.8 (+1.6) | +1.6 (+1.7) | +2.0 (+1.2) |
| the fonts set up and measured (dialog units, system values) | +5.0 (+4.8) | +4.9 (+4.8) | none before its first show; +5.5 when sized by its text |
| a menu bar measured for its height | +1.3 (+1.2) | +1.0 (+1.1) | none |
| help, the message queue, the frame, the dialog's start | +0.1 | +0.1 | none |
| the log opened, the settings' lines | +1.1 (+1.2) | +1.3 (+1.0) | none |
| the drive probes C: to Z:, each with its line in the log | +4.9 (+4.6) | +4.9 (+4.7) | none |
| the target, the rest of the dialog's set-up | +0.4 (+0.4) | +0.3 (+0.4) | none |
| the widgets made, laid out, shown and exposed | +2.9 (+2.8) | +2.6 (+2.5) | +0.4 (+0.2) |
| the window shown | 35.5 (32.4) | 30.6 (27.1) | 14.9 (11.4) |

- Before \`main\`: libcurl and what it needs (GnuTLS, OpenSSL's libcrypto, nghttp2, libssh2,
  librtmp, Kerberos, LDAP, SASL and more) were 24 of the program's 77 libraries, and the TLS
  library initialises itself as it loads: an empty program linked with libcurl alone takes
  3.7 ms more to run than one linked with nothing. The program now loads libcurl when it first
  fetches (an AccurateRip response), so a start loads 53 libraries and reaches \`main\` within
  a millisecond of the floor (the minimums above). The other libraries it links beyond Qt's (libcue, libcdio,
  libcdio-paranoia, ALSA, GLib, nettle, zlib, D-Bus) cost about 1 ms together.
- The link: \`-Wl,--as-needed\` drops nothing (every library linked is used, and Debian's
  compiler links so already) and \`-Wl,-O1\` changes nothing measurable; the executable has 812
  relocations of its own and no PLT, and Qt's libraries are linked \`-z now\` themselves, so
  binding now or lazily (\`LD_BIND_NOW=1\` against the default, interleaved) made no difference
  beyond the noise. What the dynamic loader spends is the libraries' own relocations.
- The fonts are set up once: fontconfig reads its configuration (some 70 files here) and font
  caches, 3.3 to 3.9 ms of it, the first time text is measured; the rest is Qt's font database
  and the first face loaded. The floor that sizes its window by its text pays the same (last
  column). Reading fontconfig's configuration on a thread of its own while the application
  object is made was measured and not kept: both steps took longer side by side (the fonts
  step and the application object together +1.2 ms median, +0.8 ms minimum), as both fault in
  the same freshly mapped libraries.
- The menu bar probe: the style's images load their image plugins (GIF, ICO, JPEG) here; made
  without it, the same time is spent a moment later by the real menu bar; no gain.
- The drive probes: each probe writes its line to the log, written through to the disk by
  design; 24 journal commits at about 0.2 ms each on a quiet disk. The probes themselves cost
  microseconds. While other builds keep the disk busy the 25 lines of a start take far longer
  (90 to 108 ms in three traced starts on such a disk): on a busy disk they are most of the
  start-up. Writing them from a thread of their own would take them off the way to the window,
  but a line would then not be on the disk when its writer goes on; the log keeps that promise.
  Nor can the fonts be set up while they are written: the dialog is laid out in its font's
  units before its set-up writes the first of them.
- The program's directory: finding the main thread's stack for its thread block reads the
  kernel's start of stack and the stack limit, not the whole memory map.
- The goal of 1.3 times the bare floor is out of reach while the window is laid out in its
  font's units (the floor that does so is itself 1.4 to 1.5 times the bare one) and the log is
  written through line by line before the window shows: those two steps alone are some 10 ms,
  the bare floor's whole start. Against the floor that sizes itself by its text the program is
  much nearer (the table of the start-up above).
- When the machine is shared with other builds (the load average above), the plain
  read+write limit is a single short process and suffers less from that than the program's two
  threads do, and the write-through log lines slow down whenever another build writes.
- Cache On: the O_DSYNC writes swing by a factor of two and more between rounds on this shared
  disk, so its row's medians and minimums differ widely. Beyond the writes, a no-cache file's
  pages are let go after they are on the disk, about 3% of the O_DSYNC writes' time in a
  separate measurement; keeping them would make the cache hold the whole track.

## A worker's control changes (bench/pm)

\`bench/pm/bench_pm\` (Google Benchmark): a worker thread with its own queue changes a static text
window of the main thread, which runs its message loop, as the extraction changes its status line
once per block. A plain control (the platform's own procedure) is changed on the worker under
the model's lock; a subclassed one is still changed by its own thread, a round trip as a sent
message is.

| call from the worker | ns per call | times slower than the plain control |
|---|---|---|
$(pm_row "WinSetWindowText, plain control" BM_SetTextPlain BM_SetTextPlain)
$(pm_row "WinSetWindowText, subclassed control" BM_SetTextSubclassed BM_SetTextPlain)
$(pm_row "WinEnableWindow, plain control" BM_EnablePlain BM_EnablePlain)
$(pm_row "WinEnableWindow, subclassed control" BM_EnableSubclassed BM_EnablePlain)
$(pm_row "WinSendMsg, a round trip" BM_SendMsg BM_SetTextPlain)

## The extraction job alone (bench/extract)

\`bench/extract/bench_extract\` (also \`bench/extract/run.sh\`) generates its own 635 MB disc (a
2-minute and a 58-minute track, one BIN file) and measures, as separate processes, the extraction
job alone (\`Extract_Thread\` through a headless dialog, the real driver on the image, WAV 16 bit
44100 Hz, 27 sectors per transfer) with the cache Off and On and each track alone, \`bchunk -w\`
and \`cp\` of the BIN file. Throughput is the disc's bytes over the wall time of the process;
"rate/copy" is the ratio to the copy. Peak memory is the job's own high-water mark (\`VmHWM\`);
\`bchunk\` and \`cp\` show the launcher's floor ($job_floor KB in this run), which the kernel carries
into a child's \`ru_maxrss\` across exec. This run:

\`\`\`
$job_table
\`\`\`

## Read Long against buffered reads (bench/readlong)

\`bench/readlong/bench_readlong 74\`: the whole 74-minute disc read through the driver with Read
Long, 27 sectors a request, as the extraction loop reads it, against reading its BIN file with
plain buffered reads of 1 MiB (the limit of the page cache); best of three rounds each.

| reader | MB/s | times the audio rate |
|---|---|---|
| plain buffered reads | $(mbs_of "$plain_line") | $(speed_of "$plain_line") |
| Read Long, 27 sectors a request | $(mbs_of "$readl_line") | $(speed_of "$readl_line") |

Read Long reaches $readl_ratio of the plain reads.

## Sample conversions against memcpy (bench/convert)

\`bench/convert/bench_convert\` (Google Benchmark): one 27-sector block of random samples at a
time, against \`memcpy\` of the same input bytes; throughput in input bytes.

| conversion | MB/s of input | rate / memcpy |
|---|---|---|
$(convert_row "memcpy of the block" BM_Memcpy)
$(convert_row "16 bit, 22050 Hz" BM_Convert/bits:16/rate:22050)
$(convert_row "8 bit, 44100 Hz" BM_Convert/bits:8/rate:44100)
$(convert_row "8 bit, 22050 Hz" BM_Convert/bits:8/rate:22050)
$(convert_row "the proof's checksums: AccurateRip v1, v2, sector 450 and the CRC32" BM_TrackChecksums)
$(convert_row "the same with the AccurateRip loop of any x86-64 (no AVX2)" BM_TrackChecksumsPlain)
$(convert_row "the CRC32 alone (ISA-L)" BM_Crc32)

The proof's checksums cost $(ns_of BM_TrackChecksums) µs a 27-sector block,
in the block loop of a rip whose drive verifies; without verification nothing is computed. The
CRC32 is ISA-L's ($(ns_of BM_Crc32) µs; zlib's took 10.0 µs here, with no carry-less multiply),
and the AccurateRip sums add whole 64-bit products and their low halves in a loop the compiler
vectorises, its AVX2 copy chosen at run time ($(ns_of BM_TrackChecksumsPlain) µs the block with the
plain loop). In five interleaved rounds of the builds before and after on this machine the
checksums went from 18.0 µs a block (median; 17.7 minimum), zlib's CRC32 and one multiply a
sample, to 3.3 µs (3.2), and the whole program's CPU for the 5-minute track at 52x on the
software drive, careful reads off, from 0.23 s (median; 0.19 minimum) to 0.21 s (0.16), with
careful reads from 0.41 s (0.37) to 0.36 s (0.32); GNU time counts in steps of 10 ms.
EOF

# ---------------------------------------------------------------------------------------------
# Careful reads: a cdio: drive (the real drive's code on libcdio's own reading of the image) with
# paranoia on and off, against cd-paranoia on the same image. Self-contained: its own disc, its
# own timing, its own section appended to the page.
careful_reads_section() {
  if ! command -v cd-paranoia >/dev/null; then
    echo "bench: cd-paranoia is not installed (apt-get install cd-paranoia); no careful-read section" >&2
    return 0
  fi
  local dir="$work/careful" minutes=20 runs=${QUILLMAR_BENCH_CAREFUL_ROUNDS:-5}
  mkdir -p "$dir"
  echo "bench: careful reads of a $minutes-minute disc ($runs interleaved rounds)"
  "$bin/tools/mkdisc/quillmar-mkdisc" -o "$dir" -n careful "audio $((minutes * 60))s" >/dev/null
  local bytes
  bytes=$(stat -c %s "$dir/careful.bin")
  # timed NAME COMMAND...: one run; its wall seconds are added to $dir/NAME.sec.
  timed() {
    local name=$1 t0 t1
    shift
    t0=$(date +%s.%N)
    "$@" >"$dir/$name.out" 2>&1 || { echo "bench: $name failed:" >&2; cat "$dir/$name.out" >&2; exit 1; }
    t1=$(date +%s.%N)
    awk "BEGIN { print $t1 - $t0 }" >>"$dir/$name.sec"
  }
  # quillmar_rip KIND OPTIONS: the whole program extracts the track from a KIND: drive.
  quillmar_rip() {
    rm -rf "$dir/c" && mkdir -p "$dir/c"
    # The cache Off, as in the rows above: cd-paranoia writes through the page cache too.
    printf 'menu %s\npick 1012 0\nselect 1004 0\nclick 1001\nwait-line File saved sucessfully! -t 1200\nclose\n' \
      "$cache_off" >"$dir/script"
    (cd "$dir" && QUILLMAR_DRIVES="C=$dir/c;E=$1:$dir/careful.cue${2:+,$2}" "$bin/quillmar-robot" "$dir/script") &&
      [ "$(stat -c %s "$dir/c/TRACK01.WAV")" -eq $((bytes + 44)) ]
  }
  # Rounds of every contender in turn, each next to the one it is measured against.
  for _ in $(seq "$runs"); do
    timed cdparanoia cd-paranoia -q -d "$dir/careful.cue" -w 1 "$dir/cdparanoia.wav"
    timed on quillmar_rip cdio ""
    timed cdparanoia_z cd-paranoia -q -Z -d "$dir/careful.cue" -w 1 "$dir/cdparanoia.wav"
    timed off quillmar_rip cdio "paranoia=off"
    timed image quillmar_rip image ""
  done
  rm -rf "$dir/c" "$dir/cdparanoia.wav"
  c_med() { median <"$dir/$1.sec"; }
  c_min() { sort -g "$dir/$1.sec" | head -n 1; }
  # row LABEL NAME [BASE]: NAME's median and fastest seconds, its MB/s, and its rate over BASE's.
  row() {
    local med least over="" over_min=""
    med=$(c_med "$2")
    least=$(c_min "$2")
    if [ -n "${3:-}" ]; then
      over=$(calc "%.2f" "$(c_med "$3") / $med")
      over_min=$(calc "%.2f" "$(c_min "$3") / $least")
    fi
    printf '| %s | %.2f | %.2f | %.0f | %s | %s |\n' "$1" "$med" "$least" \
      "$(awk "BEGIN { print $bytes / 1e6 / $med }")" "${over:-1.00}" "${over_min:-1.00}"
  }
  cat >>"$readme" <<EOF

## Careful reads on a cdio: drive (libcdio-paranoia)

One generated disc of one $minutes-minute audio track ($(awk "BEGIN { printf \"%.0f\", $bytes / 1e6 }") MB of one-file BIN/CUE, in the
page cache). Quillmar reads it through a \`cdio:\` drive, the real drive's code on libcdio's own
reading of the image: the whole program (\`quillmar-robot\`) extracts the track to WAV with
careful reads on (the default) and off (\`paranoia=off\`, one read a sector), the cache Off as
in the rows above; its time includes
starting and closing the program. \`cd-paranoia\` reads the same image to a WAV file, in its full
mode and with \`-Z\` (no checks): each is the limit of the Quillmar rows that read as it does.
Medians and minimums of $runs interleaved rounds of all of them in turn, this run:

| contender | median s | min s | MB/s (median) | rate / limit (medians) | rate / limit (minimums) |
|---|---|---|---|---|---|
$(row "cd-paranoia: the limit of careful reads" cdparanoia)
$(row "Quillmar, cdio: drive, paranoia on (over cd-paranoia)" on cdparanoia)
$(row "cd-paranoia -Z (no checks): the limit of one read a sector" cdparanoia_z)
$(row "Quillmar, cdio: drive, paranoia=off (over cd-paranoia -Z)" off cdparanoia_z)
$(row "Quillmar, image: drive, the image reader (over cd-paranoia -Z)" image cdparanoia_z)

On an image every read agrees, so this is the cost of paranoia's bookkeeping alone; on a real
drive paranoia reads each sector at least twice, and the drive's own speed decides.
EOF
}
careful_reads_section

# ---------------------------------------------------------------------------------------------
# The page of the CPU time at a real drive's pace, from what measure_cpu_at_drive_pace measured.
cpu_at_drive_pace_page() {
  local dir=$pace_dir minutes=$pace_minutes runs=$pace_runs page=bench/checks.md bytes=$pace_bytes
  cmed() { pace_med "$1"; }
  cmin() { pace_min "$1"; }
  cpu_row() {
    local r
    r=$(calc "%.2f" "$(cmed "$2") / $(cmed "$3")")
    printf '| %s | %.2f | %.2f | %.2f | %.2f | %s | %s |\n' "$1" "$(cmed "$2")" "$(cmin "$2")" "$(cmed "$3")" \
      "$(cmin "$3")" "$r" "$(awk -v r="$r" 'BEGIN { print (r <= 1 ? "met" : "short") }')"
  }
  cat >"$page" <<EOF
# CPU time at a real drive's pace

Written by \`bench/run.sh\` ($(date -u '+%Y-%m-%d %H:%M UTC')). A generated $minutes-minute track
($(calc "%.0f" "$bytes / 1e6") MB) read at a drive's pace by both programs from the same drive: the software CD
drive of the tests (\`tests/cddrive\`, preloaded; docs/drive-fixture.md) with its disc in it and
its speed fault at 52 times the audio rate (\`CDDRIVE_FAULTS=speed=52\`: each READ CD waits as
long as a drive at 52x takes for its sectors). Quillmar, the whole program under
\`quillmar-robot\`, extracts it from a \`cd:\` drive on the drive's device, the cache Off, careful
reads on and off (\`paranoia=off\`); \`cd-paranoia\` reads it from the same device, full mode and
\`-Z\`. CPU seconds are user plus system time of the whole process and its children (GNU time),
medians and minimums of $runs interleaved rounds; every output is compared with the BIN after
its run, outside the time. The goal: Quillmar's CPU time no more than cd-paranoia's. Load
average (1, 5, 15 min) $pace_load_before before these rounds, $pace_load_after after them (the
machine is shared with other builds).

| row | Quillmar median | min | cd-paranoia median | min | ratio (medians) | goal |
|---|---|---|---|---|---|---|
$(cpu_row "careful reads on, over cd-paranoia" on paranoia)
$(cpu_row "careful reads off, over cd-paranoia -Z" off paranoia_z)

How both are paced: one wait a READ CD, in the drive, as a real drive's reads block in the
kernel. Quillmar's Read Long of 27 sectors is one READ CD of 63,504 bytes, cd-paranoia reads 25
or 26 sectors at a time: careful reads off, 833 reads a track against 905 (\`strace -c\`);
careful reads on, 1,850 each.

What was cut, measured in 5 interleaved rounds of the rows above, on the machine under load
(CPU seconds, median and minimum; voluntary context switches a run):

| | before | after | cd-paranoia |
|---|---|---|---|
| careful reads on | 0.34, 0.32 (1.21 times cd-paranoia's); 4,610 switches | 0.28, 0.26 (1.00); 2,560 | 0.28, 0.25; 1,852 |
| careful reads off | 0.19, 0.16 (2.11 times cd-paranoia -Z's); 3,146 switches | 0.16, 0.15 (1.78); 1,285 | 0.09, 0.08; 905 |

- The robot's waits: it looked at the windows every 5 ms (every 1 ms in a wait's first 20 ms),
  walking the windows and the menu tree each time, 25 % of the samples of a careful-reads-off
  run (\`pm::MenuTreeLocked\`, \`pm::QueryWindow\`). It now looks again when the headless view
  tells it of something its wait may be for: a change to a window other than its text alone (a
  job's status line changes every block and no wait is for it), the GUI thread gone idle, a
  worker's end, the program's end; a look every 50 ms after the first 20 ms bounds a change no
  notice tells of. Its thread has 3 % of the samples now, and a run about 1,000 context
  switches fewer.
- A \`cdio:\` or \`cd:\` drive's Read Long of 27 sectors went to the drive as 26 sectors and 1,
  two waits for the disc a Read Long; it is one command now (64 KB is a transfer every drive
  takes): 1,667 waits a careful-reads-off run before, 833 after.
- Earlier: a \`stat\` of the image before every request of a \`cdio:\` drive (988 \`newfstatat\` a
  run, about 4 % of the samples) is now the thorough check's, every 16 reads or 250 ms; and
  paranoia's buffers, given back to the kernel and taken again by the job thread's malloc arena
  (35,000 minor faults a track), stay mapped (malloc's trim and mmap thresholds at 4 MB once
  the first careful read starts): 7,300 faults a track. CPU time of careful reads off from 0.26
  to 0.23 s by the first, of careful reads on from 0.44 to 0.35 s by the second (medians of 5
  paired runs at 52x on the throttled \`cdio:\` image drive, on a quieter machine).

What the CPU goes to now, from \`perf record -g\` at 10 kHz of one run of each:

- Careful reads off: the job's thread has 87 % of the samples, the window's thread 9 % (its
  start, linking the libraries, and its wakes every 50 ms while idle), the robot's 3 %. In the
  job's thread the rip's checksums, \`crc32_z\` (9 %) and \`AddTrackSamples\` (6 %), the CRC and
  the AccurateRip sums that cd-paranoia does not make, were about 26 ms of the 70 ms over
  \`cd-paranoia -Z\`; they now take ISA-L's CRC32 and a vectorised loop, 3.3 us a block where
  they took 18 (the sample conversions in bench/README.md), about 3 ms of the run. What is
  left, from \`perf stat\` of one run of each on the code of this page: the program's start, 25
  ms of CPU and 210 context switches for a 2-second track where cd-paranoia takes 6 ms and 9;
  some 400 context switches more a 5-minute track (1,300 against 900: the drive's wait a read
  for both, and on Quillmar's side the GUI thread's idle wake and the robot's bounding look,
  each every 50 ms); and the software drive's own buffers, two vectors of a read's size
  allocated and freed a read in the reading thread's malloc arena, which the job thread's
  arena gives back to the kernel at each free (some 245 \`madvise\` a run) where cd-paranoia
  reads on its main thread, whose heap keeps them: a cost of the test drive, not of a real
  drive's reads.
- Careful reads on: 3,512 samples against cd-paranoia's 3,286; libcdio-paranoia's own work is
  about the same for both (20 and 23 % of the samples), the checksums 7 %, and Quillmar's
  kernel time the smaller (fewer page faults).

The driver's and the job's change checks cost no system call a block: a \`strace -c\` of an
\`image:\` run shows no \`read\` of the inotify descriptor and no \`fstat\` between the Read Longs
and writes except every 16th and at the track's end. Read one sector a transfer with the cache
Off, a 5-minute track (22,500 blocks) took 45,040 \`read\` and 22,568 \`newfstatat\` before these
checks were amortised, now 1,447 and 4,274; a 20-minute track (90,000 blocks) went from 0.87 to
0.69 s (medians of 5 paired runs; CPU time from 0.65 to 0.45 s), where plain read+write of
2352-byte blocks takes 0.35 s.
EOF
  echo "bench: wrote $page"
}
cpu_at_drive_pace_page

echo "bench: wrote $readme"

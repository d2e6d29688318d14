# Include trees: one directory per layer in the build tree, holding links to exactly the headers
# that layer may include. Includes are written from the project root ("platform/pm.h"), so a
# target given only its trees cannot reach a header of a layer it must not see: such an include
# fails to compile.

set(QUILLMAR_INCLUDE_TREES ${PROJECT_BINARY_DIR}/include)
# Made anew at each configure, so a header removed from a list leaves no stale link behind.
file(REMOVE_RECURSE ${QUILLMAR_INCLUDE_TREES})

# quillmar_include_tree(NAME PATH...): the tree NAME, each PATH (a header or a folder, relative
# to the project root) linked at the same relative place; returns its directory in NAME_DIR.
function(quillmar_include_tree name)
  set(tree ${QUILLMAR_INCLUDE_TREES}/${name})
  foreach(path ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "include tree ${name}: ${path} does not exist")
    endif()
    get_filename_component(parent ${tree}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${tree}/${path} SYMBOLIC)
  endforeach()
  set(${name}_DIR ${tree} PARENT_SCOPE)
endfunction()

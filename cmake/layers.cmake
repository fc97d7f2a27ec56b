# One static library per folder of src, each with the folders it may include declared as
# PUBLIC dependencies. A folder's headers are reached as "<folder>/<name>.h" only through a
# directory that holds that one folder, so an include that goes the wrong way finds no file.
#
# Each layer is built once, and the tests, benchmarks and fuzz target link the objects the
# program links. Those observe a failure by a throw from the test's own end, so the layers keep
# the unwind tables and cleanups that a throw across them needs (a throw through code built
# without exceptions would skip its destructors); src/ itself throws nothing, which
# tools/check_core_flags.sh holds by compiling it without exceptions, and the DOS build has
# none at all. No RTTI: nothing asks a layer's object for its type, but UBSan's check of
# virtual calls (-fsanitize=vptr) does, so the sanitized build keeps it.

set(ZEPHRON_PROGRAM_FLAGS)
if(NOT ZEPHRON_SANITIZE)
  list(APPEND ZEPHRON_PROGRAM_FLAGS -fno-rtti)
endif()
# Warnings the core (every layer but the platform's, which speaks each system's own types)
# is clean of and must stay clean of: a name that hides another, and a conversion that can
# change a value or its sign (byte counts, file numbers, offsets).
set(ZEPHRON_CORE_WARNINGS -Wshadow -Wconversion -Wsign-conversion)

function(zephron_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;DEPENDS")
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  set(target zephron_${name})
  add_library(${target} STATIC ${LAYER_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  foreach(dependency IN LISTS LAYER_DEPENDS)
    target_link_libraries(${target} PUBLIC zephron_${dependency})
  endforeach()
  # Less of the static C++ runtime to map at every start.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections
                         ${ZEPHRON_PROGRAM_FLAGS})
  if(NOT name STREQUAL "platform")
    target_compile_options(${target} PRIVATE ${ZEPHRON_CORE_WARNINGS})
  endif()
endfunction()

# One static library per folder of src, each with the folders it may include declared as
# PUBLIC dependencies. A folder's headers are reached as "<folder>/<name>.h" only through a
# directory that holds that one folder, so an include that goes the wrong way finds no file.
#
# The program's build of each layer has no exceptions and no RTTI. Tests, benchmarks and the
# fuzz target observe a failure by a throw from the test's own end, so they link a second
# build of every layer, <target>_testable, compiled with exceptions: a throw that crossed
# code built without them would skip its destructors.

set(ZEPHRON_PROGRAM_FLAGS -fno-exceptions -fno-rtti)
# Warnings the core (every layer but the platform's, which speaks each system's own types)
# is clean of and must stay clean of: a name that hides another, and a conversion that can
# change a value or its sign (byte counts, file numbers, offsets).
set(ZEPHRON_CORE_WARNINGS -Wshadow -Wconversion -Wsign-conversion)

function(zephron_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;DEPENDS")
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  set(variants "")
  if(ZEPHRON_TESTABLE)
    set(variants _testable)
  endif()
  foreach(variant IN ITEMS "" ${variants})
    set(target zephron_${name}${variant})
    add_library(${target} STATIC ${LAYER_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    foreach(dependency IN LISTS LAYER_DEPENDS)
      target_link_libraries(${target} PUBLIC zephron_${dependency}${variant})
    endforeach()
    # Less of the static C++ runtime to map at every start.
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    if(NOT name STREQUAL "platform")
      target_compile_options(${target} PRIVATE ${ZEPHRON_CORE_WARNINGS})
    endif()
    if(variant STREQUAL "")
      target_compile_options(${target} PRIVATE ${ZEPHRON_PROGRAM_FLAGS})
    endif()
  endforeach()
endfunction()

# MS-DOS: the layer's dos_* files, the freestanding runtime, and ZEPHRON.EXE made from the
# linked program. The start-up code and the runtime go into the program as objects, so that
# the core's calls of memcpy or operator new find them whatever the order of the libraries.
# Real mode has no stack guard, no C library to fortify and no loader to place a PIE: no
# hardening here.
enable_language(ASM)

set(here ${CMAKE_CURRENT_LIST_DIR})
set(ZEPHRON_PLATFORM_SOURCES
  ${here}/dos_calls.cpp
  ${here}/dos_console.cpp
  ${here}/dos_file_system.cpp
  ${here}/dos_process.cpp
)
add_library(zephron_dos_runtime OBJECT
  ${here}/dos_start.S
  ${here}/dos_runtime.cpp
)
target_include_directories(zephron_dos_runtime PRIVATE ${PROJECT_BINARY_DIR}/layers/platform)
# The primitives must not become calls of themselves.
set_source_files_properties(${here}/dos_runtime.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")

set(ZEPHRON_DOS_LINKER_SCRIPT ${here}/dos_exe.ld)

# zephron_dos_program(TARGET): TARGET linked for DOS, then TARGET.EXE beside it; the linked
# program stays as TARGET, an ELF file with symbols, for the size figures and a debugger.
function(zephron_dos_program target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:zephron_dos_runtime>)
  target_link_options(${target} PRIVATE -T ${ZEPHRON_DOS_LINKER_SCRIPT}
    -Wl,--gc-sections -Wl,--no-check-sections -Wl,--no-warn-rwx-segments -Wl,-Map=$<TARGET_FILE:${target}>.map)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${ZEPHRON_DOS_LINKER_SCRIPT})
  string(TOUPPER ${target} name)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}>
      $<TARGET_FILE_DIR:${target}>/${name}.EXE
    COMMENT "${name}.EXE")
endfunction()

# ZEPHRON.EXE may take 32 KiB at most: a build that grows past it fails here.
set(ZEPHRON_DOS_PROGRAM_LIMIT 32768)
function(zephron_platform_program target)
  zephron_dos_program(${target})
  string(TOUPPER ${target} name)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE_DIR:${target}>/${name}.EXE
      -DLIMIT=${ZEPHRON_DOS_PROGRAM_LIMIT} -DMADE_FROM=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/check_file_size.cmake
    COMMENT "${name}.EXE within ${ZEPHRON_DOS_PROGRAM_LIMIT} bytes")
endfunction()

# No test framework runs on DOS: tests/platform/dos tests the program as a whole in DOSBox.
set(ZEPHRON_PLATFORM_UNIT_TESTS OFF)

# A DOS sysop unpacks a zip.
macro(zephron_platform_release)
  include(${PROJECT_SOURCE_DIR}/cmake/dos_zip.cmake)
endmacro()

# The item reader's and the line writer's loops are most of what a run costs on DOS, where a
# sysop pays for each instruction: they are built for speed, the rest of the program for size.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/files/item_reader.cpp
  ${PROJECT_SOURCE_DIR}/src/files/line_writer.cpp PROPERTIES
  COMPILE_OPTIONS "-O2")

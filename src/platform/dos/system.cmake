# The MS-DOS program: the platform's dos_* files, and ZEPHRON.EXE made from the linked
# program. The start-up code and the runtime go into the program as objects, so that the
# core's calls of memcpy or operator new find them whatever the order of the libraries.
enable_language(ASM)

set(ZEPHRON_PLATFORM_SOURCES
  src/platform/dos_calls.cpp
  src/platform/dos_console.cpp
  src/platform/dos_file_system.cpp
  src/platform/dos_process.cpp
)
add_library(zephron_dos_runtime OBJECT
  src/platform/dos_start.S
  src/platform/dos_runtime.cpp
)
target_include_directories(zephron_dos_runtime PRIVATE ${PROJECT_BINARY_DIR}/layers/platform)
# The primitives must not become calls of themselves.
set_source_files_properties(src/platform/dos_runtime.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")

set(ZEPHRON_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos_exe.ld)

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

# 64-bit Windows: the layer's win32_* files, and the version resource and the manifest in the
# program itself.
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/cmake/Hardening.cmake)

set(here ${CMAKE_CURRENT_LIST_DIR})
set(ZEPHRON_PLATFORM_SOURCES
  ${here}/win32_console.cpp
  ${here}/win32_file_system.cpp
  ${here}/win32_process.cpp
)

set(ZEPHRON_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," ZEPHRON_VERSION_COMMAS ${ZEPHRON_VERSION_QUAD})
set(ZEPHRON_MANIFEST ${CMAKE_BINARY_DIR}/zephron.manifest)
configure_file(${here}/win32_zephron.manifest ${ZEPHRON_MANIFEST} @ONLY)
set(ZEPHRON_RC ${CMAKE_BINARY_DIR}/zephron.rc)
configure_file(${here}/win32_zephron.rc.in ${ZEPHRON_RC} @ONLY)

function(zephron_platform_program target)
  target_sources(${target} PRIVATE ${ZEPHRON_RC})
  zephron_harden_program(${target})
endfunction()

set(ZEPHRON_PLATFORM_UNIT_TESTS ON)

# A Windows sysop unpacks a zip.
macro(zephron_platform_release)
  include(${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake)
endmacro()

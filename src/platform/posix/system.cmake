# POSIX (Linux on amd64, arm64, armhf): the layer's posix_* files; the install follows the
# system's layout and makes a Debian package.
include(${PROJECT_SOURCE_DIR}/cmake/Hardening.cmake)

set(here ${CMAKE_CURRENT_LIST_DIR})
set(ZEPHRON_PLATFORM_SOURCES
  ${here}/posix_calls.cpp
  ${here}/posix_console.cpp
  ${here}/posix_terminal_guard.cpp
  ${here}/posix_file_rule.cpp
  ${here}/posix_file_system.cpp
  ${here}/posix_mounts.cpp
  ${here}/posix_path_walker.cpp
  ${here}/posix_reach.cpp
  ${here}/posix_process.cpp
)

function(zephron_platform_program target)
  zephron_harden_program(${target})
endfunction()

set(ZEPHRON_PLATFORM_UNIT_TESTS ON)

macro(zephron_platform_release)
  include(GNUInstallDirs)
  install(TARGETS zephron RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/node/ZEPHRON.CFG examples/node/DOOR.SYS
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/node)
  # The manual page with this version in its footer, and the paths it names those of the
  # prefix the install goes to (cmake/install_manual.cmake).
  include(cmake/manual_page.cmake)
  zephron_manual_page(${PROJECT_BINARY_DIR}/zephron.1 "")
  # Documents over 4 KiB are compressed, as Debian's policy asks; without a name or a time in
  # the header, so that two builds agree.
  find_program(ZEPHRON_GZIP gzip REQUIRED)
  foreach(doc ${PROJECT_SOURCE_DIR}/docs/changelog ${PROJECT_SOURCE_DIR}/README.md)
    get_filename_component(name ${doc} NAME)
    add_custom_command(OUTPUT ${name}.gz
      COMMAND ${ZEPHRON_GZIP} -9nc ${doc} > ${name}.gz
      DEPENDS ${doc} VERBATIM)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/zephron.1 changelog.gz
                    README.md.gz)
  install(CODE "set(ZEPHRON_PAGE \"${PROJECT_BINARY_DIR}/zephron.1\")
    set(ZEPHRON_STAGE \"${PROJECT_BINARY_DIR}/installed-manual\")
    set(ZEPHRON_GZIP \"${ZEPHRON_GZIP}\")
    set(ZEPHRON_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(ZEPHRON_MANDIR \"${CMAKE_INSTALL_MANDIR}\")")
  install(SCRIPT cmake/install_manual.cmake)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/README.md.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # What `cmake --install` put in place, taken away again.
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
      -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    VERBATIM)
  include(cmake/Packaging.cmake)
endmacro()

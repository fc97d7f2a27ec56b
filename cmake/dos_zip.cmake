# The zip a DOS sysop unpacks, zephron-<version>-dos.zip (cmake --build --preset dos
# --target package): ZEPHRON.EXE, README.TXT, the manual as ZEPHRON.TXT and the example node
# directory, every name in 8.3 form and every text in CR LF.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DIN=... -DOUT=... -P dos_zip.cmake: a text with CR LF line ends.
  file(READ ${IN} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
  return()
endif()

set(readme_text ${CMAKE_BINARY_DIR}/README.TXT)
add_custom_command(OUTPUT ${readme_text}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${readme_text}
    -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "README.TXT")
set(dos_texts ${readme_text})

# The manual page as plain text, rendered as for the Windows zip.
find_program(ZEPHRON_MANDOC mandoc)
if(ZEPHRON_MANDOC)
  include(${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake)
  set(manual_text ${CMAKE_BINARY_DIR}/ZEPHRON.TXT)
  zephron_manual_page(${manual_text} ${ZEPHRON_MANDOC})
  list(APPEND dos_texts ${manual_text})
else()
  message(WARNING "no mandoc: the DOS zip will hold no ZEPHRON.TXT")
endif()
add_custom_target(zephron_dos_texts ALL DEPENDS ${dos_texts})

install(PROGRAMS ${CMAKE_BINARY_DIR}/ZEPHRON.EXE DESTINATION .)
install(FILES ${dos_texts} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/node/ZEPHRON.CFG
              ${PROJECT_SOURCE_DIR}/examples/node/DOOR.SYS
        DESTINATION EXAMPLES/NODE)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zephron-${PROJECT_VERSION}-dos)
# Unpacked where the sysop wants it, with no folder of a name longer than DOS takes.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# The zip a DOS sysop unpacks, zephron-<version>-dos.zip (cmake --build --preset dos
# --target package): ZEPHRON.EXE, README.TXT, LICENSE.TXT, the manual's DOS text as
# ZEPHRON.TXT and the example node directory, every name in 8.3 form and every text in CR LF.

set(texts ${CMAKE_BINARY_DIR}/zip)
include(${PROJECT_SOURCE_DIR}/cmake/zip_text.cmake)
zephron_zip_text(${texts}/README.TXT ${PROJECT_SOURCE_DIR}/docs/dos/README.TXT)
zephron_zip_text(${texts}/LICENSE.TXT ${PROJECT_SOURCE_DIR}/LICENSE
                 ${PROJECT_SOURCE_DIR}/docs/dos/THIRD-PARTY.TXT)
set(dos_texts ${texts}/README.TXT ${texts}/LICENSE.TXT)

find_program(ZEPHRON_MANDOC mandoc)
if(ZEPHRON_MANDOC)
  include(${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake)
  zephron_manual_page(${texts}/ZEPHRON.TXT ${ZEPHRON_MANDOC} dos)
  list(APPEND dos_texts ${texts}/ZEPHRON.TXT)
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

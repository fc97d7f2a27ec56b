# The zip a Windows sysop unpacks into the folder of the BBS's doors,
# zephron-<version>-win64.zip (cmake --build --preset windows --target package): everything at
# its top, as the README's batch file expects: the stripped program, README.TXT, LICENSE.TXT,
# the manual as ZEPHRON.TXT and the example node directory. Texts have CR LF line ends.

# The link map tells which objects of the toolchain's libraries the program holds, and so
# whose notices LICENSE.TXT must carry (tools/check_windows_notices.sh).
set(ZEPHRON_LINK_MAP ${CMAKE_BINARY_DIR}/zephron.map)
target_link_options(zephron PRIVATE -Wl,-Map=${ZEPHRON_LINK_MAP})

set(texts ${CMAKE_BINARY_DIR}/zip)
include(${PROJECT_SOURCE_DIR}/cmake/zip_text.cmake)
zephron_zip_text(${texts}/README.TXT ${PROJECT_SOURCE_DIR}/docs/windows/README.TXT)
zephron_zip_text(${texts}/LICENSE.TXT ${PROJECT_SOURCE_DIR}/LICENSE
                 ${PROJECT_SOURCE_DIR}/docs/windows/THIRD-PARTY.TXT)
set(zip_texts ${texts}/README.TXT ${texts}/LICENSE.TXT)

find_program(ZEPHRON_MANDOC mandoc)
if(ZEPHRON_MANDOC)
  include(${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake)
  zephron_manual_page(${texts}/ZEPHRON.TXT ${ZEPHRON_MANDOC} windows)
  list(APPEND zip_texts ${texts}/ZEPHRON.TXT)
else()
  message(WARNING "no mandoc: the zip will hold no manual")
endif()
add_custom_target(zephron_zip_texts ALL DEPENDS ${zip_texts})

install(TARGETS zephron RUNTIME DESTINATION .)
install(FILES ${zip_texts} DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/node DESTINATION examples
        PATTERN ZEPHRON.ANS EXCLUDE)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zephron-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)

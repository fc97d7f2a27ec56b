# The zip a Windows sysop unpacks, zephron-<version>-win64.zip (cmake --build --preset
# windows --target package): the program, the README, the example node directory and, where
# the manual page is there and mandoc renders it, the manual as plain text.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DMANDOC=... -DPAGE=... -DOUT=... -P windows_zip.cmake: the page as plain text,
  # without the overstrikes that make bold and underline on a terminal, with CR LF line ends.
  execute_process(COMMAND ${MANDOC} -T ascii ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "mandoc could not render ${PAGE}")
  endif()
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
  return()
endif()

install(TARGETS zephron RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/node DESTINATION examples)

set(ZEPHRON_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/docs/zephron.1)
find_program(ZEPHRON_MANDOC mandoc)
if(EXISTS ${ZEPHRON_MANUAL_PAGE} AND ZEPHRON_MANDOC)
  set(manual_text ${CMAKE_BINARY_DIR}/zephron.txt)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND ${CMAKE_COMMAND} -DMANDOC=${ZEPHRON_MANDOC} -DPAGE=${ZEPHRON_MANUAL_PAGE}
      -DOUT=${manual_text} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${ZEPHRON_MANUAL_PAGE} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "The manual page as plain text")
  add_custom_target(zephron_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION .)
elseif(EXISTS ${ZEPHRON_MANUAL_PAGE})
  message(WARNING "no mandoc: the zip will hold no plain-text manual")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME zephron-${PROJECT_VERSION}-win64)
include(CPack)

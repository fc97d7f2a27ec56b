# The manual page as shipped, made from docs/zephron.1: this version in its footer (groff
# would print "BSD" for a bare .Os) and, for Windows or MS-DOS, the text that fits there (the
# page's `windows` or `dos` register set to 1) rendered as plain text with CR LF line ends.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DPAGE=... -DOUT=... -DVERSION=... [-DSYSTEM=windows|dos -DMANDOC=...]
  #   -P manual_page.cmake
  file(READ ${PAGE} page)
  string(REGEX REPLACE "\n\\.Os\n" "\n.Os ZEPHRON ${VERSION}\n" shipped "${page}")
  if(shipped STREQUAL page)
    message(FATAL_ERROR "${PAGE} has no bare .Os line to name the version in")
  endif()
  if(NOT SYSTEM)
    file(WRITE ${OUT} "${shipped}")
    return()
  endif()
  file(WRITE ${OUT}.1 ".nr ${SYSTEM} 1\n${shipped}")
  # Plain text, without the overstrikes that make bold and underline on a terminal.
  execute_process(COMMAND ${MANDOC} -T ascii ${OUT}.1 OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  file(REMOVE ${OUT}.1)
  if(failed)
    message(FATAL_ERROR "mandoc could not render ${PAGE}")
  endif()
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
  return()
endif()

set(ZEPHRON_MANUAL_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# zephron_manual_page(OUT [MANDOC SYSTEM]): the page for this system at OUT; given mandoc
# and a system (windows or dos), that system's plain text instead.
function(zephron_manual_page out mandoc)
  set(text)
  if(mandoc)
    if(NOT ARGV2 MATCHES "^(windows|dos)$")
      message(FATAL_ERROR "zephron_manual_page: '${ARGV2}' is no system the page has text for")
    endif()
    set(text -DSYSTEM=${ARGV2} -DMANDOC=${mandoc})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/docs/zephron.1 -DOUT=${out}
      -DVERSION=${PROJECT_VERSION} ${text} -P ${ZEPHRON_MANUAL_SCRIPT}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/zephron.1 ${ZEPHRON_MANUAL_SCRIPT} VERBATIM)
endfunction()

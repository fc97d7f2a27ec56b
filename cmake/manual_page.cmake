# The manual page as shipped, made from docs/zephron.1: this version in its footer (groff
# would print "BSD" for a bare .Os) and, for Windows, the text that fits there (the page's
# `windows` register) rendered as plain text with CR LF line ends.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DPAGE=... -DOUT=... -DVERSION=... [-DWINDOWS=1 -DMANDOC=...] -P manual_page.cmake
  file(READ ${PAGE} page)
  string(REGEX REPLACE "\n\\.Os\n" "\n.Os ZEPHRON ${VERSION}\n" shipped "${page}")
  if(shipped STREQUAL page)
    message(FATAL_ERROR "${PAGE} has no bare .Os line to name the version in")
  endif()
  if(NOT WINDOWS)
    file(WRITE ${OUT} "${shipped}")
    return()
  endif()
  file(WRITE ${OUT}.1 ".nr windows 1\n${shipped}")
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

# zephron_manual_page(OUT [MANDOC]): the page for this system at OUT; given mandoc, the
# Windows text instead.
function(zephron_manual_page out mandoc)
  set(windows)
  if(mandoc)
    set(windows -DWINDOWS=1 -DMANDOC=${mandoc})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/docs/zephron.1 -DOUT=${out}
      -DVERSION=${PROJECT_VERSION} ${windows} -P ${ZEPHRON_MANUAL_SCRIPT}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/zephron.1 ${ZEPHRON_MANUAL_SCRIPT} VERBATIM)
endfunction()

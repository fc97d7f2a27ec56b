# The texts of the Windows and DOS zips: files one after the other, @VERSION@ filled in, with
# CR LF line ends.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DOUT=... -DVERSION=... -DIN="a;b" -P zip_text.cmake
  # A script has the oldest policies unless told, and under those "@VERSION@" below would
  # itself be replaced by the version, leaving the texts' own @VERSION@ as it was.
  cmake_minimum_required(VERSION 3.25)
  set(text)
  foreach(file ${IN})
    file(READ ${file} part)
    string(APPEND text "${part}")
  endforeach()
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
  return()
endif()

set(ZEPHRON_ZIP_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# zephron_zip_text(OUT INPUT...): OUT made from the inputs.
function(zephron_zip_text out)
  set(inputs ${ARGN})
  get_filename_component(name ${out} NAME)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DVERSION=${PROJECT_VERSION}
      "-DIN=${inputs}" -P ${ZEPHRON_ZIP_TEXT_SCRIPT}
    DEPENDS ${inputs} ${ZEPHRON_ZIP_TEXT_SCRIPT} VERBATIM
    COMMENT ${name})
endfunction()

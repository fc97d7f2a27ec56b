# `cmake --build --preset P --target package`: a Debian package on Linux.
set(CPACK_PACKAGE_NAME zephron)
set(CPACK_PACKAGE_VENDOR "the ZEPHRON authors")
set(CPACK_PACKAGE_CONTACT "the ZEPHRON authors <zephron@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status screen for a caller of a bulletin board system")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "ZEPHRON is an external program (a door) for bulletin board systems. The"
  "BBS runs it in the node directory while a caller is on line: it reads its"
  "own ZEPHRON.CFG and the caller's drop file DOOR.SYS and writes ZEPHRON.ANS,"
  "an ANSI-art banner with seven labelled lines about the board and the"
  "caller, for the BBS to show. A failure is reported as one line that names"
  "the step of the run; the manual page zephron(1) lists every message and"
  "what to do about it.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: no shared library to depend on (see README.Debian).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# The architecture of the code the compiler makes, never the machine's (a 32-bit system on a
# 64-bit kernel reports the kernel's): the compiler's multiarch name, in Debian's words.
set(ZEPHRON_DEBIAN_ARCHITECTURE "" CACHE STRING
    "Debian architecture of the package (empty: the compiler's)")
if(NOT ZEPHRON_DEBIAN_ARCHITECTURE)
  set(triplet ${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT triplet)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  find_program(ZEPHRON_DPKG_ARCHITECTURE dpkg-architecture)
  if(ZEPHRON_DPKG_ARCHITECTURE AND triplet)
    execute_process(COMMAND ${ZEPHRON_DPKG_ARCHITECTURE} -t ${triplet} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE ZEPHRON_DEBIAN_ARCHITECTURE ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    set(known x86_64-linux-gnu=amd64 aarch64-linux-gnu=arm64 arm-linux-gnueabihf=armhf
              arm-linux-gnueabi=armel i686-linux-gnu=i386 i386-linux-gnu=i386)
    foreach(pair ${known})
      if(pair MATCHES "^${triplet}=(.*)$")
        set(ZEPHRON_DEBIAN_ARCHITECTURE ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  if(NOT ZEPHRON_DEBIAN_ARCHITECTURE)
    message(FATAL_ERROR "no Debian architecture for the compiler's target '${triplet}'; "
                        "set ZEPHRON_DEBIAN_ARCHITECTURE")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEPHRON_DEBIAN_ARCHITECTURE})

# The static program holds the C library, the C++ runtime and libgcc; Built-Using names the
# source packages they came from, in the versions installed at this build.
set(ZEPHRON_BUILT_USING)
if(ZEPHRON_STATIC)
  find_program(ZEPHRON_DPKG_QUERY dpkg-query)
  foreach(library libc.a libstdc++.a libgcc.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    cmake_path(NORMAL_PATH path)
    if(NOT ZEPHRON_DPKG_QUERY OR NOT IS_ABSOLUTE "${path}")
      continue()
    endif()
    execute_process(COMMAND ${ZEPHRON_DPKG_QUERY} -S ${path} OUTPUT_VARIABLE owner
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    if(owner)
      execute_process(COMMAND ${ZEPHRON_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
                      ${owner} OUTPUT_VARIABLE source ERROR_QUIET)
      if(source AND NOT source IN_LIST ZEPHRON_BUILT_USING)
        list(APPEND ZEPHRON_BUILT_USING "${source}")
      endif()
    endif()
  endforeach()
  if(NOT ZEPHRON_BUILT_USING)
    message(WARNING "no package owns the static libraries: the package has no Built-Using")
  endif()
endif()
# CPack writes no Built-Using of its own; its fields go one a line, so the field rides on the
# section's line.
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
if(ZEPHRON_BUILT_USING)
  list(JOIN ZEPHRON_BUILT_USING ", " built_using)
  string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nBuilt-Using: ${built_using}")
endif()

# Each package with its SHA256 beside it.
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The package's own notes, not part of an install from the source.
set(CPACK_ZEPHRON_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
if(ZEPHRON_HAS_STATIC_PIE)
  set(CPACK_ZEPHRON_LINTIAN_OVERRIDES lintian-overrides-static-pie)
else()
  set(CPACK_ZEPHRON_LINTIAN_OVERRIDES lintian-overrides-static)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/add_notes.cmake)

include(CPack)

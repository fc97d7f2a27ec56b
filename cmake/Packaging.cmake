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
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: no shared library to depend on (see README.Debian).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# CPack names the host's architecture unless told the target's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
# The package's own notes, not part of an install from the source.
set(CPACK_ZEPHRON_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/add_notes.cmake)

include(CPack)

# Installs the manual page with the paths it names (/usr/share/doc/zephron, the Debian
# package's) made those of this install's prefix: a source install into /usr/local names
# /usr/local/share/doc/zephron, where its README and example node are. Run at install time,
# by `cmake --install` (with its --prefix, if given) and by CPack alike, so the page follows
# the prefix the files go to. Set by the install rule: ZEPHRON_PAGE (the page with its
# version), ZEPHRON_STAGE (a directory of the build), ZEPHRON_GZIP, ZEPHRON_DOCDIR and
# ZEPHRON_MANDIR (relative to the prefix).
file(READ ${ZEPHRON_PAGE} page)
string(REPLACE "/usr/share/doc/zephron" "${CMAKE_INSTALL_PREFIX}/${ZEPHRON_DOCDIR}" page
       "${page}")
file(MAKE_DIRECTORY ${ZEPHRON_STAGE})
file(WRITE ${ZEPHRON_STAGE}/zephron.1 "${page}")
# Compressed as Debian's policy asks, without a name or a time in the header, so that two
# builds agree.
execute_process(COMMAND ${ZEPHRON_GZIP} -9nc ${ZEPHRON_STAGE}/zephron.1
                OUTPUT_FILE ${ZEPHRON_STAGE}/zephron.1.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress the manual page")
endif()
file(INSTALL ${ZEPHRON_STAGE}/zephron.1.gz
     DESTINATION ${CMAKE_INSTALL_PREFIX}/${ZEPHRON_MANDIR}/man1
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

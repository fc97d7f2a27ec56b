# Run by CPack on the staged package: adds the Debian notes beside what the install put there.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share)
file(COPY ${CPACK_ZEPHRON_DEBIAN_DIR}/README.Debian DESTINATION ${root}/doc/zephron
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY ${root}/lintian/overrides)
# As the install makes its directories, whatever the umask.
file(CHMOD ${root}/lintian ${root}/lintian/overrides PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CPACK_ZEPHRON_DEBIAN_DIR}/lintian-overrides ${root}/lintian/overrides/zephron
               COPYONLY)
file(CHMOD ${root}/lintian/overrides/zephron
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Run by CPack on the staged package: adds the Debian notes beside what the install put
# there, and gives the directories the modes a package needs.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share)
file(COPY ${CPACK_ZEPHRON_DEBIAN_DIR}/README.Debian DESTINATION ${root}/doc/zephron
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY ${root}/lintian/overrides)
configure_file(${CPACK_ZEPHRON_DEBIAN_DIR}/${CPACK_ZEPHRON_LINTIAN_OVERRIDES}
               ${root}/lintian/overrides/zephron COPYONLY)
file(CHMOD ${root}/lintian/overrides/zephron
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Every directory 0755, whatever the umask of the build.
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(entry ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr ${entries})
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

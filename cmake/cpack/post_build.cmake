# Run by cpack once it has written the package, before it copies it out and sums it.

# An error here does not stop cpack, but a package that is not there does.
macro(not_made why)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR "${why}")
endmacro()

if(CPACK_GENERATOR STREQUAL "TGZ")
  # The tarball again, by GNU tar: only files, no directory entries, so that unpacked
  # over existing directories (-C /usr/local, -C ~/.local) it changes none of them; each
  # file root's (before CMake 4.3, CPack names whoever built it), 0644 or 0755, sorted by
  # name, with the package time.
  find_program(tar NAMES gtar tar)
  find_program(gzip gzip)
  execute_process(COMMAND ${tar} --version OUTPUT_VARIABLE version ERROR_QUIET)
  if(NOT version MATCHES "GNU tar" OR NOT gzip)
    not_made("The tarball needs GNU tar and gzip.")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
  list(SORT files)
  list(JOIN files "\n" listed)
  file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/files "${listed}\n")
  execute_process(
    COMMAND ${tar} --create --format=gnu --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
      --mtime=@$ENV{SOURCE_DATE_EPOCH} --directory=${CPACK_TOPLEVEL_DIRECTORY} --no-recursion
      --files-from=${CPACK_TOPLEVEL_DIRECTORY}/files
    COMMAND ${gzip} -9n
    OUTPUT_FILE ${CPACK_PACKAGE_FILES}
    RESULTS_VARIABLE results)
  if(NOT results MATCHES "^0;0$")
    not_made("Writing ${CPACK_PACKAGE_FILES} failed: ${results}")
  endif()
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # The package again, by dpkg-deb from the files CPack staged: its ar members 0644 and
  # root's whoever builds and under any umask, each member and file at the package
  # time, and Installed-Size as dpkg-gencontrol counts it (KiB rounded up a file, one a
  # folder), where CPack's counts more than the package holds.
  set(tree ${CPACK_TEMPORARY_DIRECTORY}/ALL_COMPONENTS_IN_ONE)
  file(MAKE_DIRECTORY ${tree}/DEBIAN)
  file(RENAME ${tree}/control ${tree}/DEBIAN/control)
  file(RENAME ${tree}/md5sums ${tree}/DEBIAN/md5sums)
  file(REMOVE ${tree}/debian-binary ${tree}/control.tar.gz ${tree}/data.tar.gz)
  file(GLOB_RECURSE contents LIST_DIRECTORIES true ${tree}/*)
  set(installed_size 1) # the package's top folder
  foreach(path IN LISTS contents)
    if(path MATCHES "^${tree}/DEBIAN(/|$)")
    elseif(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
      math(EXPR installed_size "${installed_size} + 1")
    else()
      file(SIZE ${path} size)
      math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_size}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  file(CHMOD ${tree}/DEBIAN PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  file(CHMOD ${tree}/DEBIAN/control ${tree}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    RESULT_VARIABLE failed)
  if(failed)
    not_made("Setting the package's file times failed: ${failed}")
  endif()
  find_program(dpkg_deb dpkg-deb)
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip -z9 --build ${tree} ${CPACK_PACKAGE_FILES}
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  if(failed)
    not_made("dpkg-deb did not write the package: ${said}")
  endif()
endif()

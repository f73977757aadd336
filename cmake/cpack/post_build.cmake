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
  # CPack gives the members of the package's ar archive the modes of the files it wrote,
  # under the umask of whoever builds; dpkg-deb writes 0644, and so the same bytes come
  # under any umask. Each member's header is 60 bytes of text, its mode at 40.
  file(SIZE ${CPACK_PACKAGE_FILES} size)
  file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/mode "100644  ")
  set(header 8) # after "!<arch>\n"
  while(header LESS size)
    file(READ ${CPACK_PACKAGE_FILES} fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode "${header} + 40")
    execute_process(COMMAND dd of=${CPACK_PACKAGE_FILES} bs=1 seek=${mode} conv=notrunc status=none
      INPUT_FILE ${CPACK_TOPLEVEL_DIRECTORY}/mode RESULT_VARIABLE failed)
    if(failed)
      not_made("Setting the mode of the package's members failed: ${failed}")
    endif()
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endif()

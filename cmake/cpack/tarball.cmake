# CPACK_EXTERNAL_PACKAGE_SCRIPT of a build with the runtime linked in: the tarball,
# written by GNU tar from the install that cpack staged. Only files, no directory
# entries, so that unpacked over existing directories (-C /usr/local, -C ~/.local) it
# changes none of them; each file root's (before CMake 4.3, CPack's own TGZ names
# whoever built it), 0644 or 0755, sorted by name, with the package time.

# The tarball's README, at its top, for whoever has just unpacked it.
file(COPY ${CPACK_PARNOST_TARBALL_README} DESTINATION ${CPACK_TEMPORARY_DIRECTORY}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

find_program(tar NAMES gtar tar)
find_program(gzip gzip)
execute_process(COMMAND ${tar} --version OUTPUT_VARIABLE version ERROR_QUIET)
if(NOT version MATCHES "GNU tar" OR NOT gzip)
  message(FATAL_ERROR "The tarball needs GNU tar and gzip.")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT files)
list(JOIN files "\n" listed)
file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/files "${listed}\n")
set(tarball ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
execute_process(
  COMMAND ${tar} --create --format=gnu --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
    --mtime=@$ENV{SOURCE_DATE_EPOCH} --directory=${CPACK_TOPLEVEL_DIRECTORY} --no-recursion
    --files-from=${CPACK_TOPLEVEL_DIRECTORY}/files
  COMMAND ${gzip} -9n
  OUTPUT_FILE ${tarball}
  RESULTS_VARIABLE results)
if(NOT results MATCHES "^0;0$")
  message(FATAL_ERROR "Writing ${tarball} failed: ${results}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${tarball})

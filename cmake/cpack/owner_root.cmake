# Run by cpack once it has written the package. Before CMake 4.3 (CPACK_ARCHIVE_UID) a
# tarball names whoever built it as the owner of every file, and root would unpack them
# as that user's: GNU tar writes it again from the same staged files, root's, sorted by
# name, with the package time.
if(CPACK_GENERATOR STREQUAL "TGZ" AND CMAKE_VERSION VERSION_LESS 4.3)
  find_program(tar NAMES gtar tar)
  find_program(gzip gzip)
  execute_process(COMMAND ${tar} --version OUTPUT_VARIABLE version ERROR_QUIET)
  if(NOT version MATCHES "GNU tar" OR NOT gzip)
    message(WARNING "GNU tar or gzip not found: the tarball's files are owned by the user who built it")
  else()
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    execute_process(
      COMMAND ${tar} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
        --mtime=@$ENV{SOURCE_DATE_EPOCH} --directory=${CPACK_TOPLEVEL_DIRECTORY} ${top}
      COMMAND ${gzip} -9n
      OUTPUT_FILE ${CPACK_PACKAGE_FILES}
      RESULTS_VARIABLE results)
    if(NOT results MATCHES "^0;0$")
      message(FATAL_ERROR "Writing ${CPACK_PACKAGE_FILES} with root as owner failed: ${results}")
    endif()
  endif()
endif()

# Run by cpack before it writes the package: the file times in the archive come from
# SOURCE_DATE_EPOCH, so that the same sources give the same bytes. Unless the person
# building sets it, it is the time of the last commit, or without git the release time
# kept in cmake/packaging.cmake.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch ${CPACK_PARNOST_RELEASE_EPOCH})
  find_program(git git)
  if(git)
    execute_process(COMMAND ${git} -C ${CPACK_PARNOST_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND commit_time MATCHES "^[0-9]+$")
      set(epoch ${commit_time})
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# Installs the build BUILD (configuration CONFIG) into PREFIX and checks that it puts
# exactly FILES there, no more and no fewer.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --config ${CONFIG} --prefix ${PREFIX}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT FILES)
if(NOT installed STREQUAL FILES)
  list(JOIN installed "\n  " installed)
  list(JOIN FILES "\n  " FILES)
  message(FATAL_ERROR "cmake --install put in place\n  ${installed}\nwant\n  ${FILES}")
endif()

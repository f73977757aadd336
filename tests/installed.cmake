# Installs the build BUILD (configuration CONFIG) into PREFIX and checks that the
# program, its manual page and its desktop entry are where a packaged program's are.
include(GNUInstallDirs)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --config ${CONFIG} --prefix ${PREFIX}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file ${CMAKE_INSTALL_BINDIR}/parnost ${CMAKE_INSTALL_MANDIR}/man1/parnost.1
    ${CMAKE_INSTALL_DATADIR}/applications/parnost.desktop)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

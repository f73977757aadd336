# Installs the build BUILD (configuration CONFIG) into PREFIX and checks that the
# program, its manual page, its desktop entry, the licence and the README are where a
# packaged program's are.
include(GNUInstallDirs)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --config ${CONFIG} --prefix ${PREFIX}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file ${CMAKE_INSTALL_BINDIR}/parnost ${CMAKE_INSTALL_MANDIR}/man1/parnost.1
    ${CMAKE_INSTALL_DATADIR}/applications/parnost.desktop ${CMAKE_INSTALL_DATAROOTDIR}/doc/parnost/LICENSE
    ${CMAKE_INSTALL_DATAROOTDIR}/doc/parnost/README.md)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

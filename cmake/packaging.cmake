# What `cmake --install` puts in place and what `cpack` packs.
include(GNUInstallDirs)
# The name of the Windows package, which the host's tests also build.
set(PARNOST_WINDOWS_ZIP "parnost-${PROJECT_VERSION}-win32")
if(WIN32)
  # What a Windows user downloads: the program, a README for its user and the licence,
  # the text files with the line ends that Notepad shows.
  # The exe that the tests ran, byte for byte: it is stripped as it links, and installed
  # as a plain file, since strip would stamp the time into its header again.
  install(PROGRAMS $<TARGET_FILE:parnost> DESTINATION .)
  configure_file(doc/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PARNOST_WINDOWS_ZIP})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_time.cmake)
  set(CPACK_PARNOST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  # The package's file times where the sources came without git: move it on with each
  # release.
  set(CPACK_PARNOST_RELEASE_EPOCH 1797897600) # 2026-12-22
  include(CPack)
else()
  install(TARGETS parnost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/parnost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Started from the applications menu, it opens in a terminal that the pause keeps open.
  install(FILES doc/parnost.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

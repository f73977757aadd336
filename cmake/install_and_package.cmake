# What `cmake --install` puts in place and what `cpack` packs.
include(GNUInstallDirs)
# The name of the Windows package, which the host's tests also build.
set(PARNOST_WINDOWS_ZIP "parnost-${PROJECT_VERSION}-win32")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/package_time.cmake)
set(CPACK_PARNOST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# The package's file times where the sources came without git: move it on with each
# release.
set(CPACK_PARNOST_RELEASE_EPOCH 1797897600) # 2026-12-22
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
else()
  # Three components: "common" everywhere; "plain", the manual page and the licence as
  # they are, for `cmake --install` and the tarball; "debian", the same in the forms that
  # Debian's policy asks for, for the Debian package only.
  install(TARGETS parnost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT common)
  # Started from the applications menu, it opens in a terminal that the pause keeps open.
  install(FILES doc/parnost.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT common)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT common)
  install(FILES doc/parnost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plain)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

  # Debian's forms: the manual page and the changelog compressed without name or time,
  # and the licence in the machine-readable copyright file.
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Unset Maintainer <set-CPACK_DEBIAN_PACKAGE_MAINTAINER@example.invalid>"
    CACHE STRING "Who made the Debian package: set it to \"Name <address>\" when you package parnost")
  # The copyright file's licence is LICENSE's text as a field: lines indented, blank
  # lines as ".".
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
  set(copyright ${CMAKE_MATCH_1})
  string(REGEX REPLACE ".*\n\n(Permission)" "\\1" licence "${licence}")
  string(STRIP "${licence}" licence)
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence " ${licence}")
  # The changelog's entry is dated at the release: string(TIMESTAMP) formats
  # SOURCE_DATE_EPOCH when it is set.
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARNOST_RELEASE_EPOCH})
  string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  set(debian ${PROJECT_BINARY_DIR}/debian)
  configure_file(doc/debian/copyright.in ${debian}/copyright @ONLY)
  configure_file(doc/debian/changelog.in ${debian}/changelog @ONLY)
  configure_file(doc/parnost.1 ${debian}/parnost.1 COPYONLY)
  find_program(GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${debian}/parnost.1.gz ${debian}/changelog.gz
    COMMAND ${GZIP} -9nkf ${debian}/parnost.1 ${debian}/changelog
    DEPENDS ${debian}/parnost.1 ${debian}/changelog
    COMMENT "Compressing the manual page and the changelog for the Debian package")
  add_custom_target(debian_files ALL DEPENDS ${debian}/parnost.1.gz ${debian}/changelog.gz)
  install(FILES ${debian}/parnost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian}/copyright ${debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)

  # cpack -G TGZ: the install tree, in one folder named like the archive. cpack -G DEB:
  # one package of the common and Debian files, its dependencies found by dpkg-shlibdeps.
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)
  set(CPACK_PACKAGE_FILE_NAME "parnost-${PROJECT_VERSION}-${platform}")
  set(CPACK_STRIP_FILES TRUE)
  # Owners and modes are fixed, whoever builds and under whatever umask.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack/directory_modes.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack/owner_root.cmake)
  set(CPACK_ARCHIVE_UID 0)
  set(CPACK_ARCHIVE_GID 0)
  set(CPACK_PACKAGE_DESCRIPTION [[
parnost asks for a whole number, reads one integer from standard input and
says whether it is even (paran) or odd (neparan). It then names its maker
and, at a terminal, waits for one key, so that a terminal window opened from
the applications menu stays open until the answer has been read. Its texts
are Serbo-Croatian in plain ASCII.]])
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL common debian)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack names the machine that packs; a cross build's package is for its target, which
  # dpkg names from the compiler's GNU system type.
  if(CMAKE_CROSSCOMPILING)
    find_program(DPKG_ARCHITECTURE dpkg-architecture)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE gnu_type
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(DPKG_ARCHITECTURE)
      execute_process(COMMAND ${DPKG_ARCHITECTURE} --host-type ${gnu_type} --query DEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
endif()
include(CPack)

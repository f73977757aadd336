# What `cmake --install` puts in place and what `cpack` packs.
include(GNUInstallDirs)
include(CheckCXXSourceCompiles)
# The manual names the version it tells of.
file(STRINGS doc/parnost.1 manual_version REGEX "^\\.Os ")
if(NOT manual_version STREQUAL ".Os parnost ${PROJECT_VERSION}")
  message(FATAL_ERROR "doc/parnost.1 has \"${manual_version}\": make it \".Os parnost ${PROJECT_VERSION}\"")
endif()
# Where parnost's sources are, for every download that says so: HOMEPAGE_URL of
# project(), or where it is unset, the source archive made beside the downloads.
set(PARNOST_SOURCE_ARCHIVE parnost-${PARNOST_VERSION}.tar.gz)
set(metainfo_url "")
if(PROJECT_HOMEPAGE_URL)
  set(PARNOST_SOURCES "${PROJECT_HOMEPAGE_URL}")
  set(metainfo_url "  <url type=\"homepage\">${PROJECT_HOMEPAGE_URL}</url>\n")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
  set(sources_sentence "The sources of parnost ${PARNOST_VERSION}: ${PROJECT_HOMEPAGE_URL}")
else()
  set(PARNOST_SOURCES "${PARNOST_SOURCE_ARCHIVE}, the source archive released with this download")
  set(sources_sentence "The sources of parnost ${PARNOST_VERSION}:\n${PARNOST_SOURCES}.")
endif()
# The name of the Windows package, which the host's tests also build.
set(PARNOST_WINDOWS_ZIP "parnost-${PARNOST_VERSION}-win32")
# What cpack reads at its start for each package: what it refuses, and the time.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack/project_config.cmake)
set(CPACK_PARNOST_RELEASE_EPOCH ${PARNOST_RELEASE_EPOCH})
set(CPACK_PARNOST_STATIC_RUNTIME ${parnost_static_runtime})
set(CPACK_PACKAGE_CHECKSUM SHA256)

# The notices of the code of others that the program carries, written once it links
# from what its link map shows it took (cmake/notices.cmake): OUTPUT with NEWLINE (LF or
# CRLF) line ends, under TITLE, after INTRODUCTION; HEADERS, the component whose
# headers' code it carries; COMMENT_IN and COMMENT_OUT, a file configured with them as
# the Debian copyright's Comment, after COMMENT_INTRODUCTION.
function(parnost_notices)
  cmake_parse_arguments(PARSE_ARGV 0 notices "" "OUTPUT;NEWLINE;TITLE;HEADERS;COMMENT_IN;COMMENT_OUT"
    "INTRODUCTION;COMMENT_INTRODUCTION")
  set(map ${PROJECT_BINARY_DIR}/parnost.map)
  target_link_options(parnost PRIVATE "LINKER:-Map=${map}")
  list(JOIN notices_INTRODUCTION "" introduction)
  list(JOIN notices_COMMENT_INTRODUCTION "" comment_introduction)
  foreach(setting IN ITEMS output newline title headers comment_in comment_out)
    string(TOUPPER ${setting} upper)
    set(${setting} "${notices_${upper}}")
  endforeach()
  set(settings "")
  foreach(setting IN ITEMS map output newline title introduction headers comment_in comment_out comment_introduction
      members notices licence_texts own)
    string(APPEND settings "set(${setting} [==[${${setting}}]==])\n")
  endforeach()
  # Written only when they change, and the notices made again when they do.
  set(settings_file ${PROJECT_BINARY_DIR}/notices/settings.cmake)
  set(written "")
  if(EXISTS ${settings_file})
    file(READ ${settings_file} written)
  endif()
  if(NOT written STREQUAL settings)
    file(WRITE ${settings_file} "${settings}")
  endif()
  file(GLOB texts ${PROJECT_SOURCE_DIR}/doc/notices/*.txt ${PROJECT_SOURCE_DIR}/doc/licences/*.txt)
  add_custom_command(OUTPUT ${notices_OUTPUT} ${notices_COMMENT_OUT}
    COMMAND ${CMAKE_COMMAND} -DSETTINGS=${settings_file} -P ${PROJECT_SOURCE_DIR}/cmake/notices.cmake
    DEPENDS parnost ${PROJECT_SOURCE_DIR}/cmake/notices.cmake ${settings_file} ${texts} ${notices_COMMENT_IN}
    COMMENT "The notices of the code that the link of parnost took")
  add_custom_target(notices ALL DEPENDS ${notices_OUTPUT} ${notices_COMMENT_OUT})
endfunction()
set(members ${PROJECT_SOURCE_DIR}/doc/notices/members.txt)
set(notices ${PROJECT_SOURCE_DIR}/doc/notices)
set(licence_texts ${PROJECT_SOURCE_DIR}/doc/licences)
set(own ${PROJECT_BINARY_DIR})

if(WIN32)
  # What a Windows user downloads: the program, a README for its user, the licence and
  # the notices of the runtime linked in, the text files with the line ends that
  # Notepad shows.
  # The exe that the tests ran, byte for byte: it is stripped as it links, and installed
  # as a plain file, since strip would stamp the time into its header again.
  install(PROGRAMS $<TARGET_FILE:parnost> DESTINATION .)
  configure_file(doc/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(NEWS NEWS.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/NEWS.txt
    DESTINATION .)
  if(MINGW)
    parnost_notices(OUTPUT ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt NEWLINE CRLF HEADERS libstdc++
      TITLE "parnost ${PARNOST_VERSION}: the code of others in parnost.exe"
      INTRODUCTION "parnost.exe has its runtime linked in, so that it needs nothing installed.\n"
      "That code is free software, under licences that allow it. Each part, as its link\n"
      "took it, is named below with its notice and the Debian package it came from, and\n"
      "the licences' texts follow. ${sources_sentence}\n")
    install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PARNOST_WINDOWS_ZIP})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Three components: "common" everywhere; "plain", the manual page, the README, the
  # licence and the notices as they are, for `cmake --install` and the tarball;
  # "debian", the same in the forms that Debian's policy asks for, for the Debian
  # package only.
  install(TARGETS parnost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT common)
  # Started from the applications menu, it opens in a terminal that the pause keeps open.
  install(FILES doc/parnost.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT common)
  # Its icon, in the theme that every desktop looks in: the drawing, and the images of
  # the exe's icon for desktops that draw no SVG.
  install(FILES doc/icon/parnost.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT common)
  foreach(size 16 24 32 48 256)
    install(FILES doc/icon/parnost-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME parnost.png COMPONENT common)
  endforeach()
  # What software centres list, made below; its name is its AppStream id, which stays
  # the same for ever.
  set(appstream_id io.github.borvendustel.parnost)
  set(metainfo ${PROJECT_BINARY_DIR}/${appstream_id}.metainfo.xml)
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT common)
  install(FILES doc/parnost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plain)
  # The release notes; the Debian package has them as its changelog.
  install(FILES LICENSE NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

  # The runtime the program carries: with glibc, its start files, and with the runtime
  # linked in, all of it; the C++ library's code in any case.
  check_cxx_source_compiles("#include <cstddef>\n#ifndef __GLIBC__\n#error\n#endif\nint main() {}"
    PARNOST_WITH_GLIBC)
  check_cxx_source_compiles("#include <cstddef>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
    PARNOST_WITH_LIBCXX)
  set(PARNOST_NOTICES ${PARNOST_WITH_GLIBC})
  set(headers libstdc++)
  if(PARNOST_WITH_LIBCXX)
    set(headers libc++)
  endif()
  set(debian ${PROJECT_BINARY_DIR}/debian)
  if(PARNOST_NOTICES)
    parnost_notices(OUTPUT ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES NEWLINE LF HEADERS ${headers}
      TITLE "parnost ${PARNOST_VERSION}: the code of others in bin/parnost"
      INTRODUCTION "bin/parnost carries code of its C and C++ runtime, all of it when the runtime\n"
      "is linked in, as in the tarball, so that it runs on any Linux distribution.\n"
      "That code is free software, under licences that allow it. Each part, as its link\n"
      "took it, is named below with its notice and the Debian package it came from, and\n"
      "the licences' texts follow. ${sources_sentence}\n"
      COMMENT_IN ${debian}/copyright.in COMMENT_OUT ${debian}/copyright
      COMMENT_INTRODUCTION "/usr/bin/parnost takes its C and C++ runtime from the packages it\n"
      "depends on. It carries code of the C++ library's headers, and what its link takes\n"
      "into every program, named here as its link map shows them. That code is free\n"
      "software:\n\n")
    install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)
  endif()

  # A README for the user of each download, which names the files beside it: the
  # tarball's, at its top, also says how to install it and remove it again.
  function(parnost_readme output readme_licence readme_news readme_installing)
    configure_file(${PROJECT_SOURCE_DIR}/doc/README-linux.txt ${output} @ONLY)
  endfunction()
  set(notices_line "")
  if(PARNOST_NOTICES)
    set(notices_line ", and\nTHIRD-PARTY-NOTICES for the code of others that the program carries")
  endif()
  parnost_readme(README "see LICENSE beside this file${notices_line}." "NEWS beside this file" "")
  install(FILES ${PROJECT_BINARY_DIR}/README DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)
  set(CPACK_PACKAGE_FILE_NAME "parnost-${PARNOST_VERSION}-${platform}")
  set(top ${CPACK_PACKAGE_FILE_NAME})
  # The folders the tarball's files go in under ~/.local, and every folder above them,
  # one a line for the README: its install notes those it makes, and its removal
  # removes them again when they are empty.
  set(folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DOCDIR})
  foreach(size 16 24 32 48 256)
    list(APPEND folders ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  set(tarball_folders .local)
  foreach(folder IN LISTS folders)
    while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
      list(APPEND tarball_folders .local/${folder})
      get_filename_component(folder ${folder} DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES tarball_folders)
  list(SORT tarball_folders)
  list(JOIN tarball_folders " \\\n      " tarball_folders)
  configure_file(doc/README-tarball.txt tarball/installing @ONLY)
  file(READ ${PROJECT_BINARY_DIR}/tarball/installing installing)
  parnost_readme(tarball/README "see LICENSE in share/doc/parnost${notices_line}." share/doc/parnost/NEWS
    "${installing}")
  set(CPACK_PARNOST_TARBALL_README ${PROJECT_BINARY_DIR}/tarball/README)

  parnost_readme(${debian}/README "see /usr/share/doc/parnost/copyright,\nwhich also names the code of others that the program carries."
    /usr/share/doc/parnost/changelog.gz "")

  # Debian's forms: the manual page compressed without name or time, the licence and
  # the notices in the machine-readable copyright file; the changelog is written by
  # cpack, which knows the maintainer.
  # The copyright file's licence is LICENSE's text as a field: lines indented, blank
  # lines as ".".
  function(debian_field text out)
    string(STRIP "${text}" text)
    # Twice, for blank lines in a row.
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
  set(copyright ${CMAKE_MATCH_1})
  string(REGEX REPLACE ".*\n\n(Permission)" "\\1" licence "${licence}")
  debian_field("${licence}" licence)
  # The Comment, the notices of what the program carries, is written once it links.
  set(comment "@comment@")
  file(READ ${PROJECT_SOURCE_DIR}/doc/licences/GCC-exception-3.1.txt gcc_exception)
  debian_field("${gcc_exception}" gcc_exception)
  file(READ ${PROJECT_SOURCE_DIR}/doc/licences/LLVM-exception.txt llvm_exception)
  debian_field("${llvm_exception}" llvm_exception)
  # Only the licences of what the program carries.
  # And their copyright lines, as the notices give them (doc/notices): glibc's start
  # files, GCC's start files and libgcc, and the C++ library's headers.
  set(runtime_licences "LGPL-2.1+ and GPL-3+ with GCC-exception-3.1")
  set(runtime_copyright " 1991-2015 Free Software Foundation, Inc. (glibc)\n 1986-2019 Free Software Foundation, Inc. (GCC)")
  set(llvm_paragraph "")
  if(PARNOST_WITH_LIBCXX)
    string(APPEND runtime_copyright "\n 2003-2017 University of Illinois at Urbana-Champaign. (LLVM)")
    set(runtime_licences "LGPL-2.1+ and Apache-2.0 with LLVM-exception and GPL-3+ with GCC-exception-3.1")
    set(llvm_paragraph "License: Apache-2.0 with LLVM-exception
 On Debian systems, the complete text of the Apache License, version 2.0, is
 in /usr/share/common-licenses/Apache-2.0.
 .
${llvm_exception}

")
  endif()
  configure_file(doc/debian/copyright.in ${debian}/copyright.in @ONLY)
  if(NOT PARNOST_NOTICES) # no link map to read: nothing to name
    set(comment "")
    configure_file(${debian}/copyright.in ${debian}/copyright @ONLY)
  endif()
  configure_file(doc/parnost.1 ${debian}/parnost.1 COPYONLY)
  find_program(GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${debian}/parnost.1.gz
    COMMAND ${GZIP} -9nkf ${debian}/parnost.1
    DEPENDS ${debian}/parnost.1
    COMMENT "Compressing the manual page for the Debian package")
  add_custom_target(debian_files ALL DEPENDS ${debian}/parnost.1.gz)
  install(FILES ${debian}/parnost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian}/copyright ${debian}/README DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_PARNOST_DOCDIR ${CMAKE_INSTALL_DOCDIR})

  # Whoever packages parnost signs the package and its changelog: CPack's
  # CPACK_PACKAGE_CONTACT, or CPACK_DEBIAN_PACKAGE_MAINTAINER for the Debian package
  # alone, at configure or at cpack time (cpack -D).
  if(NOT parnost_static_runtime AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER AND NOT CPACK_PACKAGE_CONTACT)
    message(WARNING "No maintainer for the Debian package: it would name a placeholder. Set "
      "CPACK_PACKAGE_CONTACT to \"Name <address>\", here or at cpack time (cpack -D).")
  endif()

  # cpack writes the package of this build from the install it stages, by its External
  # generator, as CPack's own TGZ and DEB cannot be made to write them right: where the
  # runtime is linked in, the tarball of the install tree, in one folder named like the
  # archive, by GNU tar (cpack/tarball.cmake); with the shared runtime, the Debian
  # package of the common and Debian files, by dpkg-deb, its dependencies from
  # dpkg-shlibdeps and the program's version references (cpack/deb.cmake).
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  if(parnost_static_runtime)
    set(CPACK_MONOLITHIC_INSTALL ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/cpack/tarball.cmake)
  else()
    set(CPACK_COMPONENTS_ALL common debian)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/cpack/deb.cmake)
  endif()
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_PACKAGE_DESCRIPTION [[
parnost asks for a whole number, reads one integer from standard input and
says whether it is even (paran) or odd (neparan). It then names its maker
and, at a terminal, waits for one key, so that a terminal window opened from
the applications menu stays open until the answer has been read. Its texts
are Serbo-Croatian in plain ASCII.]])
  # The software centres' listing describes it as the package does.
  configure_file(doc/parnost.metainfo.xml.in ${metainfo} @ONLY)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg names the machine that packs; a cross build's package is for its target, which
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
set(CPACK_PACKAGE_VERSION ${PARNOST_VERSION})
include(CPack)
# No source package: CPack's packs whatever lies in the source tree, build trees
# included; `git archive` gives exactly the tracked files. Without its configuration,
# the build has no package_source target.
file(REMOVE ${CPACK_SOURCE_OUTPUT_CONFIG_FILE})

# CPACK_EXTERNAL_PACKAGE_SCRIPT of a build with the shared runtime: the Debian package,
# written by dpkg-deb from the components that cpack staged (common and debian), with
# the control file as CPack's DEB would write it but Installed-Size as dpkg-gencontrol
# counts it, where CPack's counts more than the package holds.
find_program(dpkg_shlibdeps dpkg-shlibdeps NO_DEFAULT_PATH PATHS ENV PATH)
if(NOT dpkg_shlibdeps)
  message(FATAL_ERROR "No Debian package without dpkg-shlibdeps, which finds what it depends on: "
    "apt-get install dpkg-dev.")
endif()

# One tree of both components, its directories rwxr-xr-x under any umask.
set(tree ${CPACK_TOPLEVEL_DIRECTORY}/tree)
file(COPY ${CPACK_TEMPORARY_DIRECTORY}/common/ ${CPACK_TEMPORARY_DIRECTORY}/debian/ DESTINATION ${tree})
file(CHMOD_RECURSE ${tree} DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(staged ${tree}${CPACK_PACKAGING_INSTALL_PREFIX})
set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/parnost)
file(MAKE_DIRECTORY ${scratch}/debian)

# The maintainer: CPack's CPACK_PACKAGE_CONTACT is that of every package.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Unset Maintainer <set-CPACK_PACKAGE_CONTACT@example.invalid>")
endif()

# The changelog, made of NEWS, signed by the maintainer settled at cpack time,
# compressed without name or time.
configure_file(${CPACK_PARNOST_CHANGELOG} ${scratch}/changelog @ONLY)
find_program(gzip gzip REQUIRED)
execute_process(COMMAND ${gzip} -9n INPUT_FILE ${scratch}/changelog
  OUTPUT_FILE ${staged}/${CPACK_PARNOST_DOCDIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${staged}/${CPACK_PARNOST_DOCDIR}/changelog.gz PERMISSIONS ${readable})

# Depends: dpkg-shlibdeps maps each symbol the program takes from a library through
# the library's symbols file, but a version the program needs without a symbol
# (GLIBC_ABI_DT_RELR, for its packed relative relocations) it leaves out. Each
# version reference is mapped too, as the symbol NAME@NAME, and raises the package's
# version where it needs more.
set(program ${staged}/bin/parnost)
file(WRITE ${scratch}/debian/control "") # dpkg-shlibdeps reads it
execute_process(COMMAND ${dpkg_shlibdeps} -O ${program} WORKING_DIRECTORY ${scratch}
  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${found}")
find_program(objdump objdump REQUIRED)
execute_process(COMMAND ${objdump} -p ${program} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n    0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ [^\n]+" references "${headers}")
list(TRANSFORM references REPLACE ".* " "")
# The libraries' symbols files are those of the package's architecture, a cross
# build's target's.
set(architecture ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
if(NOT architecture)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
string(REPLACE ", " ";" relations "${depends}")
set(raised "")
foreach(relation IN LISTS relations)
  if(relation MATCHES "^([^ ]+) \\(>= ([0-9.]+)\\)$")
    set(package ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    execute_process(COMMAND dpkg-query --control-show ${package}:${architecture} symbols
      OUTPUT_VARIABLE symbols ERROR_QUIET)
    foreach(reference IN LISTS references)
      string(REGEX MATCH "\n ${reference}@${reference} ([0-9.]+)" _ "${symbols}")
      if(CMAKE_MATCH_1 VERSION_GREATER version)
        set(version ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(relation "${package} (>= ${version})")
  endif()
  list(APPEND raised "${relation}")
endforeach()
# What the packager gave comes first.
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  list(PREPEND raised "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
list(JOIN raised ", " depends)

# Installed-Size in KiB as dpkg-gencontrol counts it: each file rounded up, one for
# each folder, the package's top folder too.
file(GLOB_RECURSE contents LIST_DIRECTORIES true ${tree}/*)
list(SORT contents)
set(installed_size 1)
set(md5sums "")
foreach(path IN LISTS contents)
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    math(EXPR installed_size "${installed_size} + 1")
  else()
    file(SIZE ${path} size)
    math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
    file(MD5 ${path} md5)
    file(RELATIVE_PATH name ${tree} ${path})
    string(APPEND md5sums "${md5}  ${name}\n")
  endif()
endforeach()

# The control file's fields in CPack's order (by name, Installed-Size last), the
# description's lines indented.
string(REPLACE "\n" "\n " description "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(homepage "")
if(CPACK_DEBIAN_PACKAGE_HOMEPAGE)
  set(homepage "Homepage: ${CPACK_DEBIAN_PACKAGE_HOMEPAGE}\n")
endif()
file(MAKE_DIRECTORY ${tree}/DEBIAN)
file(WRITE ${tree}/DEBIAN/control "Architecture: ${architecture}
Depends: ${depends}
Description: ${description}
${homepage}Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
Package: ${CPACK_PACKAGE_NAME}
Priority: ${CPACK_DEBIAN_PACKAGE_PRIORITY}
Section: ${CPACK_DEBIAN_PACKAGE_SECTION}
Version: ${CPACK_PACKAGE_VERSION}
Installed-Size: ${installed_size}

")
file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
file(CHMOD ${tree}/DEBIAN PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(CHMOD ${tree}/DEBIAN/control ${tree}/DEBIAN/md5sums PERMISSIONS ${readable})

# Its ar members 0644 and root's whoever builds and under any umask, each member and
# file at the package time.
execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} + COMMAND_ERROR_IS_FATAL ANY)
set(deb ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${architecture}.deb)
find_program(dpkg_deb dpkg-deb REQUIRED)
execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip -z9 --build ${tree} ${deb}
  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dpkg-deb did not write the package: ${said}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${deb})

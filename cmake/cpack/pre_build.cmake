# Run by cpack once the files are staged, before it writes the package.

# The directories were made under the umask of whoever builds, and every package
# carries them as rwxr-xr-x.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(CPACK_GENERATOR STREQUAL "TGZ")
  # The tarball's README, at its top, for whoever has just unpacked it.
  file(COPY ${CPACK_PARNOST_TARBALL_README} DESTINATION ${CPACK_TEMPORARY_DIRECTORY} FILE_PERMISSIONS ${readable})
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # One package of every component (CPACK_COMPONENTS_GROUPING).
  set(staged ${CPACK_TEMPORARY_DIRECTORY}/ALL_COMPONENTS_IN_ONE${CPACK_PACKAGING_INSTALL_PREFIX})
  set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/parnost)
  file(MAKE_DIRECTORY ${scratch}/debian)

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
  execute_process(COMMAND ${CPACK_PARNOST_DPKG_SHLIBDEPS} -O ${program} WORKING_DIRECTORY ${scratch}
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
  # What the packager gave comes first, as CPack puts it.
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    list(PREPEND raised "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  endif()
  list(JOIN raised ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

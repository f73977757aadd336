# Read by cpack before it makes each package (CPACK_GENERATOR names it): the packages
# that would be wrong are not made, and the package time and the Debian maintainer are
# settled.
if(CPACK_GENERATOR STREQUAL "DEB")
  # A distribution's package takes the C library that the distribution keeps up to
  # date, and says which it needs.
  if(CPACK_PARNOST_STATIC_RUNTIME)
    message(FATAL_ERROR "No Debian package from a build with the runtime linked in: configure the build "
      "with -DPARNOST_STATIC_RUNTIME=OFF for it.")
  endif()
  find_program(CPACK_PARNOST_DPKG_SHLIBDEPS dpkg-shlibdeps NO_DEFAULT_PATH PATHS ENV PATH)
  if(NOT CPACK_PARNOST_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "No Debian package without dpkg-shlibdeps, which finds what it depends on: "
      "apt-get install dpkg-dev.")
  endif()
  # CPACK_PACKAGE_CONTACT is CPack's maintainer for every package.
  if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  endif()
  if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Unset Maintainer <set-CPACK_PACKAGE_CONTACT@example.invalid>")
  endif()
elseif(CPACK_GENERATOR STREQUAL "TGZ" AND NOT CPACK_PARNOST_STATIC_RUNTIME)
  message(FATAL_ERROR "No tarball from a build with the shared runtime: its program would run only where "
    "the same libraries are installed. Configure the build with PARNOST_STATIC_RUNTIME AUTO (the default, "
    "where a static program links) or ON.")
endif()

# The file times in the packages, so that the same sources give the same bytes: the
# release's date, unless the person building sets SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARNOST_RELEASE_EPOCH})
endif()

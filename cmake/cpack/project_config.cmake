# Read by cpack before it makes each package (CPACK_GENERATOR names it): the packages
# that would be wrong are not made, and the package time is settled.
if(CPACK_GENERATOR MATCHES "^(TGZ|DEB)$")
  # Before CMake 4.3 CPack's TGZ names whoever built it as each file's owner, and puts
  # in entries for the directories; its DEB counts an Installed-Size that dpkg does not.
  message(FATAL_ERROR "No package from cpack -G ${CPACK_GENERATOR}, whose files would not be as they must: "
    "cpack alone writes the package of a build, the tarball where the runtime is linked in, the Debian "
    "package where it is shared (-DPARNOST_STATIC_RUNTIME=OFF).")
endif()

# The file times in the packages, so that the same sources give the same bytes: the
# release's date, unless the person building sets SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PARNOST_RELEASE_EPOCH})
endif()

# What every cross build for Linux with one of Debian's cross compilers shares; the file of
# each target sets `triple` (the compiler's prefix), CMAKE_SYSTEM_PROCESSOR (what `uname -m`
# prints there, which names the tarball) and `qemu` (its user-mode emulator) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
# Debian's cross packages (libc6-dev-*-cross and the like) put the target's libraries here.
set(sysroot /usr/${triple})
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross package of the C library stays at the version the cross compiler was built
# with; the target's own multiarch libc6-dev (libc6-dev:arm64, libc6-dev:armhf), which
# installs beside it, gets the security updates. Where it is installed, its headers and
# libraries go before the cross package's: the compiler's own header folders in its
# order, the cross package's last (-isystem of a system folder moves it there), and the
# multiarch folder first for the start files and libraries (-B).
if(EXISTS /usr/lib/${triple}/libc.a AND EXISTS /usr/include/${triple}/gnu/stubs.h)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE said)
  string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" _ "${said}")
  string(REGEX REPLACE "\n? +" ";" folders "${CMAKE_MATCH_1}")
  set(cross_headers "")
  set(header_options "")
  list(REMOVE_ITEM folders "")
  foreach(folder IN LISTS folders)
    get_filename_component(real ${folder} REALPATH)
    if(real STREQUAL "${sysroot}/include")
      set(cross_headers "-isystem ${folder}")
    else()
      string(APPEND header_options "-isystem ${folder} ")
    endif()
  endforeach()
  set(CMAKE_CXX_FLAGS_INIT "${header_options}${cross_headers}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT -B/usr/lib/${triple}/)
endif()

# Tests run the program through qemu's user-mode emulator where it is installed; a
# program with the shared runtime finds its dynamic loader and libraries in the sysroot.
find_program(QEMU_PROGRAM NAMES ${qemu}-static ${qemu})
if(QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L ${sysroot})
endif()

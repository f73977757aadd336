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

# Tests run the program through qemu's user-mode emulator where it is installed; a
# program with the shared runtime finds its dynamic loader and libraries in the sysroot.
find_program(QEMU_PROGRAM NAMES ${qemu}-static ${qemu})
if(QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L ${sysroot})
endif()

# Cross build for 32-bit ARM Linux (armhf: ARMv7 with hardware floating point) with
# Debian's g++-arm-linux-gnueabihf, tested under qemu-user-static:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(triple arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

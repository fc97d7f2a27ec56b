# Debian's arm-linux-gnueabi cross compiler (ARMv5TE, soft float), for the armhf package.
# Debian's armhf compiler and C library start at ARMv7 with Thumb-2, so their program dies on
# the ARMv6 boards that Raspberry Pi OS also calls armhf (Raspberry Pi 1, Zero, Zero W). A
# static program brings its own C library and makes no floating-point calls across a library
# boundary, so the soft-float ABI does not matter to the system it runs on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(ZEPHRON_QEMU qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEPHRON_QEMU})
# The tests run on the oldest core the package claims: the ARM1176 of the Raspberry Pi 1 and
# Zero. qemu-user's default core has every feature and would hide what it lacks.
set(ZEPHRON_QEMU_CPU arm1176)
# What the package is labelled: the compiler's own architecture would say armel.
set(ZEPHRON_DEBIAN_ARCHITECTURE armhf CACHE STRING "")

# Debian's aarch64-linux-gnu cross compiler. Everything is linked statically, so the tests and the
# program run under qemu-user without the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(ZEPHRON_QEMU qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEPHRON_QEMU})
# The tests run on the oldest core the package claims, the Cortex-A53 (ARMv8.0-A) of the
# Raspberry Pi 3 and Zero 2 W; qemu-user's default core would accept later instructions.
set(ZEPHRON_QEMU_CPU cortex-a53)

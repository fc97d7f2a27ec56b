# MS-DOS, as an MZ program: Debian's own g++ makes 16-bit real-mode code (32-bit operations
# with operand prefixes, so the program needs a 386). Nothing of libgcc, libsupc++ or a C
# library is linked: their code is 32-bit protected-mode code. What the compiler and the
# header-only parts of the C++ library call is the DOS layer's own (src/platform/dos/).
# The 32-bit headers come with g++-12-multilib.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(ZEPHRON_PLATFORM dos CACHE STRING "The system the program is built for" FORCE)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# No 16-byte stack alignment: it costs code in every function and nothing here needs it.
set(ZEPHRON_DOS_FLAGS "-m16 -march=i386 -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -mpreferred-stack-boundary=2 -fno-stack-protector")
set(CMAKE_C_FLAGS_INIT "${ZEPHRON_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZEPHRON_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--build-id=none")

# The compiler cannot link a test program without the program's own start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The programs run in DOSBox, one batch of runs at a time: see tests/platform/dos.

# `cmake -P` on this file prints the C++ flags, so that tools/check_core_flags.sh compiles the
# core with the same ones without writing them out again.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${CMAKE_CXX_FLAGS_INIT}")
endif()

# A door often runs as root on a board open to the internet: everything is built with the
# protections its target offers, and the program is linked to use them.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# Probes, not guesses: each flag only where this compiler takes it for this target
# (-fcf-protection is x86 only; the 32-bit ARM target lacks stack-clash probes). Windows probes
# every large frame itself, and mingw's GCC 12 breaks on stack-clash probes in functions that
# unwind.
set(ZEPHRON_HARDENING_FLAGS)
if(NOT ZEPHRON_SANITIZE)
  set(flags -fstack-protector-strong)
  if(NOT WIN32)
    list(APPEND flags -fstack-clash-protection -fcf-protection)
  endif()
  foreach(flag ${flags})
    string(MAKE_C_IDENTIFIER "ZEPHRON_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND ZEPHRON_HARDENING_FLAGS ${flag})
    endif()
  endforeach()
endif()
add_compile_options(${ZEPHRON_HARDENING_FLAGS})
# Checked string and memory functions where the code is optimised (glibc wants that).
if(NOT WIN32 AND NOT ZEPHRON_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
if(WIN32)
  # mingw's stack protector lives in libssp, which the compiler driver adds to a link that
  # names the flag.
  add_link_options(${ZEPHRON_HARDENING_FLAGS})
endif()

# A static PIE where the C library has a start file for one (rcrt1.o); Debian's armel cross
# library has none, so the 32-bit ARM program is static at a fixed address.
set(ZEPHRON_HAS_STATIC_PIE OFF)
if(ZEPHRON_STATIC AND NOT WIN32)
  set(CMAKE_REQUIRED_FLAGS "-fPIE")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" ZEPHRON_LINKS_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(ZEPHRON_HAS_STATIC_PIE ${ZEPHRON_LINKS_STATIC_PIE})
endif()
if(ZEPHRON_HAS_STATIC_PIE)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# zephron_harden_program(TARGET): how the program itself is linked.
function(zephron_harden_program target)
  if(WIN32)
    if(ZEPHRON_STATIC)
      target_link_options(${target} PRIVATE -static)
    endif()
    # Placed at a random address, 64-bit, with its data never executed.
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat
                        -Wl,--high-entropy-va)
    return()
  endif()
  if(ZEPHRON_HAS_STATIC_PIE)
    target_compile_options(${target} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -static-pie)
  elseif(ZEPHRON_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
  # Full RELRO: the relocated data is made read-only before the program's own code runs.
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endfunction()

# A door often runs as root on a board open to the internet: the program is built with the
# protections its target offers. Included after the zephron target exists.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# Probes, not guesses: each flag only where this compiler takes it for this target
# (-fcf-protection is x86 only; the 32-bit ARM and Windows targets lack stack-clash probes).
set(ZEPHRON_HARDENING_FLAGS)
if(NOT ZEPHRON_SANITIZE)
  # Windows probes every large frame itself, and mingw's GCC 12 breaks on stack-clash probes
  # in functions that unwind.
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
# The program and the libraries it is made of; the tests build the same code the same way.
add_compile_options(${ZEPHRON_HARDENING_FLAGS})
foreach(target zephron zephron_core zephron_platform)
  target_compile_options(${target} PRIVATE ${ZEPHRON_HARDENING_FLAGS})
  # Checked string and memory functions, where the code is optimised (glibc wants that).
  if(NOT WIN32 AND NOT ZEPHRON_SANITIZE)
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
endforeach()

if(WIN32)
  # mingw's stack protector lives in libssp, which the compiler driver adds at a link that
  # names the flag; linked statically like the rest.
  add_link_options(${ZEPHRON_HARDENING_FLAGS})
  target_link_options(zephron PRIVATE ${ZEPHRON_HARDENING_FLAGS})
  if(ZEPHRON_STATIC)
    target_link_options(zephron PRIVATE -static)
  endif()
  target_link_options(zephron PRIVATE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
elseif(ZEPHRON_STATIC)
  # A static PIE where the C library has its start file for one (rcrt1.o); Debian's armel
  # cross library has none, so the 32-bit ARM build is static and placed at a fixed address.
  set(CMAKE_REQUIRED_FLAGS "-fPIE")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" ZEPHRON_HAS_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(ZEPHRON_HAS_STATIC_PIE)
    set_target_properties(zephron zephron_core zephron_platform PROPERTIES
                          POSITION_INDEPENDENT_CODE ON)
    target_compile_options(zephron PRIVATE -fPIE)
    target_link_options(zephron PRIVATE -static-pie)
  else()
    target_link_options(zephron PRIVATE -static)
  endif()
  # Full RELRO: the relocated data is made read-only before the program's own code runs.
  target_link_options(zephron PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
else()
  target_link_options(zephron PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

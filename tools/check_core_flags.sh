#!/usr/bin/env bash
# Every source outside src/platform compiles without exceptions and RTTI, and also as 16-bit
# freestanding code, as a target without an exception runtime builds it; every system's layer
# compiles without exceptions with that system's compiler. So src/ throws and catches nothing,
# though the layers are built with exceptions for the tests that link them. Compiles only;
# nothing is linked. Needs g++, for -m16 the 32-bit headers (g++-12-multilib), cmake (to read
# the DOS toolchain's flags), and the Windows cross compiler (g++-mingw-w64-x86-64-posix).
set -euo pipefail
cd "$(dirname "$0")/.."

common=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -Isrc -fsyntax-only)
# The DOS build's C++ flags, as its toolchain file sets them.
dos_flags=$(cmake -P cmake/toolchains/dos-i386.cmake)
[ -n "$dos_flags" ] || { echo "cmake/toolchains/dos-i386.cmake gives no flags" >&2; exit 1; }
flag_sets=(
  "-fno-exceptions -fno-rtti"
  "$dos_flags"
)

failed=0
checked=0
while IFS= read -r source; do
  for flags in "${flag_sets[@]}"; do
    # shellcheck disable=SC2086 # each set is a list of words
    if ! g++ "${common[@]}" $flags "$source"; then
      echo "does not compile with $flags: $source" >&2
      failed=1
    fi
  done
  checked=$((checked + 1))
done < <(git ls-files 'src/*.cpp' | grep -v '^src/platform/' | sort -u)

# Each system's layer, with the compiler and flags its build uses.
platform_flags() {
  case $1 in
    posix) echo "g++ -fno-exceptions -fno-rtti" ;;
    win32) echo "x86_64-w64-mingw32-g++-posix -fno-exceptions -fno-rtti" ;;
    dos) echo "g++ $dos_flags" ;;
    *) return 1 ;;
  esac
}
for dir in src/platform/*/; do
  system=$(basename "$dir")
  command=$(platform_flags "$system") || {
    echo "tools/check_core_flags.sh names no compiler for $dir" >&2
    failed=1
    continue
  }
  while IFS= read -r source; do
    # shellcheck disable=SC2086 # the compiler and its flags are a list of words
    if ! $command "${common[@]}" "$source"; then
      echo "does not compile without exceptions: $source" >&2
      failed=1
    fi
    checked=$((checked + 1))
  done < <(git ls-files "$dir*.cpp")
done

if [ "$checked" -eq 0 ]; then
  echo "no sources found to check" >&2
  exit 1
fi
[ "$failed" -eq 0 ] || exit 1
echo "$checked sources compile without exceptions and RTTI (the core also as 16-bit freestanding code)"

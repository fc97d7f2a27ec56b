#!/usr/bin/env bash
# Every source outside src/platform compiles without exceptions and RTTI, and also as 16-bit
# freestanding code, as a target without an exception runtime builds it. Compiles only;
# nothing is linked. Needs g++ and, for -m16, the 32-bit headers (g++-12-multilib).
set -euo pipefail
cd "$(dirname "$0")/.."

common=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -Isrc -fsyntax-only)
flag_sets=(
  "-fno-exceptions -fno-rtti"
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-threadsafe-statics"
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

if [ "$checked" -eq 0 ]; then
  echo "no sources found to check" >&2
  exit 1
fi
[ "$failed" -eq 0 ] || exit 1
echo "$checked sources compile without exceptions and RTTI, and as 16-bit freestanding code"

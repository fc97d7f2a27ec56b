#!/bin/sh
# Fails, naming the lines, when a C or C++ file that git tracks differs from what
# clang-format 14 makes of it with the project's .clang-format. Another version of
# clang-format lays some lines out otherwise, so the check takes this one only.
# `clang-format-14 -i FILE` puts a file right.
set -eu
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "check_format: clang-format-14 is not installed (apt-get install clang-format-14)" >&2
  exit 1
fi
# Outside a git work tree there is no list of files to check: that is a failure, not a pass.
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_format: $(pwd) is no git work tree, or git is not installed: nothing checked" >&2
  exit 1
fi
list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files -z '*.c' '*.cpp' '*.h' >"$list"
if [ ! -s "$list" ]; then
  echo "check_format: git lists no C or C++ file" >&2
  exit 1
fi
xargs -0 "$format" --dry-run --Werror <"$list"
echo "check_format: every C and C++ file is laid out as .clang-format says"

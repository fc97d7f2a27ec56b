#!/bin/sh
# The Windows build on the example node and its usual faults, against what the Linux build
# left in the same runs: every ZEPHRON.ANS and every report byte for byte.
# usage: same_as_linux.sh LINUX_OUTPUTS WINDOWS_OUTPUTS COMMAND...
set -eu
linux=$1
windows=$2
shift 2
if [ ! -f "$linux/example.ANS" ]; then
  echo "no outputs of the Linux build in $linux; make them with"
  echo "  tools/node_outputs.sh $linux build/release/zephron"
  echo "(the Linux leg of .ci/run does)"
  exit 77
fi
"$(dirname "$0")/../../tools/node_outputs.sh" "$windows" "$@"
if diff -r -q "$linux" "$windows"; then
  echo "$(ls "$windows" | wc -l) outputs identical to the Linux build's"
  exit 0
fi
for file in "$linux"/*; do
  name=$(basename "$file")
  cmp "$file" "$windows/$name" >/dev/null 2>&1 && continue
  echo "== $name: Linux, then Windows"
  od -c "$file" | head -5
  [ -f "$windows/$name" ] && od -c "$windows/$name" | head -5
done
exit 1

#!/bin/sh
# Another build on the example node and its usual faults (tools/node_outputs.sh), against what
# the Linux build left in the same runs: every ZEPHRON.ANS and every report byte for byte. With
# --any-segment, the segment of a report's failure address may differ (DOS prints the one the
# program was loaded at).
# usage: same_as_linux.sh [--any-segment] LINUX_OUTPUTS OTHER_OUTPUTS COMMAND...
set -eu
mask=
if [ "${1:-}" = --any-segment ]; then
  mask='s/ at address [0-9A-F]\{4\}:/ at address SSSS:/'
  shift
fi
linux=$1
other=$2
shift 2
if [ ! -f "$linux/example.ANS" ]; then
  echo "no outputs of the Linux build in $linux; make them with"
  echo "  tools/node_outputs.sh $linux build/release/zephron"
  echo "(the Linux leg of .ci/run does)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
"$(dirname "$0")/node_outputs.sh" "$other" "$@"
status=0
for file in "$linux"/*; do
  name=$(basename "$file")
  if [ ! -f "$other/$name" ]; then
    echo "== $name: the Linux build left it, the other did not"
    status=1
    continue
  fi
  case $name in
    *.out) same=$([ "$(sed "$mask" "$file" | od -c)" = "$(sed "$mask" "$other/$name" | od -c)" ] &&
                  echo yes || echo no) ;;
    *) same=$(cmp -s "$file" "$other/$name" && echo yes || echo no) ;;
  esac
  if [ "$same" = no ]; then
    echo "== $name: Linux, then the other build"
    od -c "$file" | head -5
    od -c "$other/$name" | head -5
    status=1
  fi
done
for file in "$other"/*; do
  [ -f "$linux/$(basename "$file")" ] || { echo "== $(basename "$file"): only the other left it"; status=1; }
done
[ "$status" = 0 ] && echo "$(ls "$other" | wc -l) outputs the same as the Linux build's"
exit "$status"

#!/bin/sh
# The DOS program on the example node and its usual faults (tools/node_outputs.sh), one
# DOSBox run each, against what the Linux build left in the same runs: every ZEPHRON.ANS and
# every report byte for byte, the segment of the failure address aside (DOS prints the one
# the program was loaded at).
# usage: same_as_linux.sh LINUX_OUTPUTS DOS_OUTPUTS
set -eu
linux=$1
dos=$2
here=$(cd "$(dirname "$0")" && pwd)
ZEPHRON_DOS_PROGRAMS=$(cd "${ZEPHRON_DOS_PROGRAMS:?the directory of ZEPHRON.EXE}" && pwd)
export ZEPHRON_DOS_PROGRAMS
if [ ! -f "$linux/example.ANS" ]; then
  echo "no outputs of the Linux build in $linux; make them with"
  echo "  tools/node_outputs.sh $linux build/release/zephron"
  echo "(the Linux leg of .ci/run does)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
"$here/../../tools/node_outputs.sh" "$dos" "$here/run_com.sh"
status=0
for file in "$linux"/*; do
  name=$(basename "$file")
  if [ ! -f "$dos/$name" ]; then
    echo "== $name: the Linux build left it, the DOS program did not"
    status=1
    continue
  fi
  case $name in
    *.out)
      mask='s/ at address [0-9A-F]\{4\}:/ at address SSSS:/'
      if [ "$(sed "$mask" "$file" | od -c)" != "$(sed "$mask" "$dos/$name" | od -c)" ]; then
        echo "== $name: Linux, then DOS"; od -c "$file" | head -5; od -c "$dos/$name" | head -5
        status=1
      fi ;;
    *)
      if ! cmp "$file" "$dos/$name"; then status=1; fi ;;
  esac
done
for file in "$dos"/*; do
  [ -f "$linux/$(basename "$file")" ] || { echo "== $(basename "$file"): only DOS left it"; status=1; }
done
[ "$status" = 0 ] && echo "$(ls "$dos" | wc -l) outputs the same as the Linux build's"
exit "$status"

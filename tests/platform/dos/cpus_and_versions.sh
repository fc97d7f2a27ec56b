#!/bin/sh
# ZEPHRON.EXE in DOSBox-X on each CPU it emulates, and at each DOS version it reports: before
# the 386 the start-up code's message alone and exit code 0, from the 386 on the Linux build's
# screen; DOS 1.0 ends at once, DOS 2.0 gives the version message, 2.10 and later run.
# usage: cpus_and_versions.sh LINUX_OUTPUTS WORK_DIR
set -eu
linux=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$here/../../..
. "$here/linux_outputs.sh"
rm -rf "$work"
mkdir -p "$work"
printf '@echo off\r\nD:\\ZEPHRON.EXE > OUT.TXT\r\nif errorlevel 1 echo run >> NONZERO.TXT\r\n' \
  >"$work/RUN.BAT"

status=0
fail() { echo "FAILED: $*"; status=1; }
# run NAME EXPECTED-OUTPUT SCREEN OPTION...: SCREEN is "screen" where the example's screen is
# due, "none" where no ZEPHRON.ANS may be written.
run() {
  name=$1
  expected=$2
  screen=$3
  shift 3
  node=$work/$name
  mkdir "$node"
  cp "$source_dir"/examples/node/ZEPHRON.CFG "$source_dir"/examples/node/DOOR.SYS "$node/"
  cp "$work/RUN.BAT" "$node/"
  code=0
  "$here/dosbox_x.sh" "$@" "$node" RUN.BAT || code=$?
  if [ "$code" -ne 0 ]; then
    fail "$name: DOSBox-X ended with $code"
    [ "$code" -eq 77 ] && exit 77
    return
  fi
  ok=yes
  if [ "$(od -c "$node/OUT.TXT" 2>/dev/null)" != "$(printf "$expected" | od -c)" ]; then
    fail "$name: standard output"
    od -c "$node/OUT.TXT" 2>/dev/null | head -4
    ok=no
  fi
  [ ! -s "$node/NONZERO.TXT" ] || { fail "$name: an exit code above 0"; ok=no; }
  case $screen in
    screen) cmp -s "$linux/example.ANS" "$node/ZEPHRON.ANS" ||
              { fail "$name: not the Linux build's screen"; ok=no; } ;;
    none) [ ! -e "$node/ZEPHRON.ANS" ] || { fail "$name: ZEPHRON.ANS was written"; ok=no; } ;;
  esac
  [ "$ok" = yes ] && echo "ok: $name"
  return 0
}

for cpu in 8086 8086_prefetch 80186 80186_prefetch 286 286_prefetch; do
  run "cpu-$cpu" '\r\nRequires a 386 or later\r\n' none --cpu "$cpu"
done
for cpu in 386 486 auto; do
  run "cpu-$cpu" '' screen --cpu "$cpu"
done
run dos-1.0 '' none --ver 1.0
run dos-2.0 '\r\nRequires DOS 2.10 or later' none --ver 2.0
for version in 2.10 3.30 5.0 6.22; do
  run "dos-$version" '' screen --ver "$version"
done
exit "$status"

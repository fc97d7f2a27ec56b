#!/bin/sh
# Runs ZEPHRON.EXE in DOSBox in the current directory, the way tools/node_outputs.sh runs a
# program: what DOS wrote to standard output (a file there) comes out on ours. With
# ZEPHRON_DOS_EMULATOR=dosbox_x.sh, in DOSBox-X instead, on the CPU ZEPHRON_DOS_CPU names.
# usage: ZEPHRON_DOS_PROGRAMS=DIR run_com.sh
set -eu
here=$(dirname "$0")
out=ZOUT.TXT
printf '@echo off\r\nD:\\ZEPHRON.EXE > %s\r\n' "$out" >ZRUN.BAT
case ${ZEPHRON_DOS_EMULATOR:-dosbox.sh} in
  dosbox.sh) "$here/dosbox.sh" . ZRUN.BAT ;;
  dosbox_x.sh) "$here/dosbox_x.sh" --cpu "${ZEPHRON_DOS_CPU:-auto}" . ZRUN.BAT ;;
  *) echo "no such emulator: $ZEPHRON_DOS_EMULATOR" >&2; exit 2 ;;
esac
rm -f ZRUN.BAT
[ -f "$out" ] || { echo "DOSBox left no output" >&2; exit 1; }
cat "$out"
rm -f "$out"

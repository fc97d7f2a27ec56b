#!/bin/sh
# Runs ZEPHRON.EXE in DOSBox in the current directory, the way tools/node_outputs.sh runs a
# program: what DOS wrote to standard output (a file there) comes out on ours.
# usage: ZEPHRON_DOS_PROGRAMS=DIR run_com.sh
set -eu
here=$(dirname "$0")
out=ZOUT.TXT
printf '@echo off\r\nD:\\ZEPHRON.EXE > %s\r\n' "$out" >ZRUN.BAT
"$here/dosbox.sh" . ZRUN.BAT
rm -f ZRUN.BAT
[ -f "$out" ] || { echo "DOSBox left no output" >&2; exit 1; }
cat "$out"
rm -f "$out"

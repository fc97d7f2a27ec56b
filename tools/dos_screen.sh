#!/bin/sh
# docs/screen-dos.png: the example node's ZEPHRON.ANS as the DOS program wrote it, shown by
# DOS itself (TYPE, through DOSBox's ANSI support), in a DOSBox window on a private X server.
# usage: tools/dos_screen.sh BUILD_DIR [PNG]   (BUILD_DIR holds ZEPHRON.EXE: build/dos)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export ZEPHRON_DOS_PROGRAMS=$1
png=${2:-$here/../docs/screen-dos.png}
. "$here/../tests/platform/dos/xvfb_dosbox.sh"
work=$(mktemp -d)
trap 'stop_x; rm -rf "$work"' EXIT
mkdir "$work/NODE"
cp "$here"/../examples/node/ZEPHRON.CFG "$here"/../examples/node/DOOR.SYS "$work/NODE/"
printf '@echo off\r\ncd \\NODE\r\nD:\\ZEPHRON.EXE\r\ncls\r\ntype ZEPHRON.ANS\r\necho shown> C:\\SHOWN.TXT\r\npause > NUL\r\n' \
  >"$work/RUN.BAT"
start_x
"$here/../tests/platform/dos/dosbox.sh" --window "$work" RUN.BAT 60 &
box=$!
window=$(dosbox_window)
wait_for "$work/SHOWN.TXT" 30 || { echo "the screen was not shown" >&2; exit 1; }
sleep 1
import -window "$window" "$png"
# Which screen it shows, for the test that keeps the docs in step with the program.
python3 "$here/screen_stamp.py" "$png" "$work/NODE/ZEPHRON.ANS"
xdotool key --window "$window" space 2>/dev/null || true
wait "$box" || true
echo "wrote $png"

#!/bin/sh
# The program at DOS's own console, in a DOSBox window on a private X server: a normal run
# ends by itself; a failure shows the prompt and waits, a key typed ahead (PROBE STUFF) does
# not answer it and a key pressed afterwards does, Ctrl-C too, which breaks nothing; with
# standard output on NUL, or standard input from NUL, a failure waits for nothing; with
# nobody at the keys the wait ends by itself (SHORTKEY.EXE, the program with a wait of 3 s
# instead of a minute); the
# cursor has its shape from before the run, visible, break checking its setting, and the
# Ctrl-Break and Ctrl-C vectors are as found.
# usage: console_window.sh WORK_DIR
set -eu
work=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_dosbox.sh"
rm -rf "$work"
mkdir -p "$work/EXAMPLE" "$work/NOCFG"
cp "$here"/../../../examples/node/ZEPHRON.CFG "$here"/../../../examples/node/DOOR.SYS "$work/EXAMPLE/"
cp "$here"/../../../examples/node/DOOR.SYS "$work/NOCFG/"
cat >"$work/RUN.BAT" <<'BAT'
@echo off
D:\PROBE.EXE BREAKON
D:\PROBE.EXE CURSOR > C:\CURSOR0.TXT
D:\PROBE.EXE VECTORS > C:\VECTORS0.TXT
cd \EXAMPLE
D:\ZEPHRON.EXE
echo done > C:\NORMAL.TXT
cd \NOCFG
D:\PROBE.EXE STUFF
D:\ZEPHRON.EXE
echo done > C:\FAILED.TXT
D:\ZEPHRON.EXE > NUL
D:\ZEPHRON.EXE < NUL
echo done > C:\NOWAIT.TXT
D:\SHORTKEY.EXE
echo done > C:\NOKEY.TXT
cd \
D:\PROBE.EXE CURSOR > C:\CURSOR1.TXT
D:\PROBE.EXE BREAK > C:\BREAK1.TXT
D:\PROBE.EXE VECTORS > C:\VECTORS1.TXT
BAT
sed -i 's/$/\r/' "$work/RUN.BAT"

start_x
trap stop_x EXIT
"$here/dosbox.sh" --window "$work" RUN.BAT 120 &
box=$!
status=0
fail() { echo "FAILED: $*"; status=1; }
window=$(dosbox_window)
if wait_for "$work/NORMAL.TXT" 30; then
  echo "ok: a normal run at the console ends by itself"
else
  fail "the normal run did not end"
fi
# The prompt's run is under way: the report on row 2, the prompt on row 4. The key typed
# ahead of it must not have ended the wait.
if wait_for_text_row "$window" 4 30; then
  echo "ok: the prompt is on row 4"
else
  fail "no prompt on row 4"
fi
sleep 1
import -window "$window" "$work/prompt.png" 2>/dev/null || true
if ! row_lit "$work/prompt.png" 1 && row_lit "$work/prompt.png" 2 &&
   ! row_lit "$work/prompt.png" 3 && row_lit "$work/prompt.png" 4 &&
   ! row_lit "$work/prompt.png" 5; then
  echo "ok: the screen: row 1 empty, the report on row 2, row 3 empty, the prompt on row 4"
else
  fail "the screen at the prompt is not laid out as empty, report, empty, prompt (see $work/prompt.png)"
fi
if [ -e "$work/FAILED.TXT" ]; then
  fail "the failure did not wait for a key (the key typed ahead answered the prompt?)"
else
  echo "ok: after a failure the prompt waits, the key typed ahead was dropped"
fi
# Ctrl-C is a key like any other here: were it a break, DOS would stop the batch file to ask.
xdotool key --window "$window" ctrl+c 2>/dev/null || true
if wait_for "$work/FAILED.TXT" 30; then
  echo "ok: a key pressed after the prompt, Ctrl-C, ends the wait and breaks nothing"
else
  fail "Ctrl-C pressed after the prompt did not end the wait, or broke the batch file"
fi
if wait_for "$work/NOWAIT.TXT" 30; then
  echo "ok: with standard output on NUL or standard input from NUL, a failure waits for no key"
else
  fail "a failure with NUL as standard output or input waited"
fi
if [ -e "$work/NOKEY.TXT" ]; then
  fail "the wait with nobody at the keys did not wait"
elif wait_for "$work/NOKEY.TXT" 30; then
  echo "ok: with nobody at the keys, the wait ends by itself"
else
  fail "the wait with nobody at the keys did not end by itself"
fi
wait "$box" || true
if [ -s "$work/CURSOR1.TXT" ] && cmp -s "$work/CURSOR0.TXT" "$work/CURSOR1.TXT" &&
   grep -q visible "$work/CURSOR1.TXT"; then
  echo "ok: the cursor has its shape from before the run: $(tr -d '\r' <"$work/CURSOR1.TXT")"
else
  fail "the cursor: before $(cat "$work/CURSOR0.TXT" 2>/dev/null), after $(cat "$work/CURSOR1.TXT" 2>/dev/null)"
fi
if grep -q "break on" "$work/BREAK1.TXT" 2>/dev/null; then
  echo "ok: break checking is on again, as before the run"
else
  fail "break checking after the run: $(cat "$work/BREAK1.TXT" 2>/dev/null)"
fi
if [ -s "$work/VECTORS1.TXT" ] && cmp -s "$work/VECTORS0.TXT" "$work/VECTORS1.TXT"; then
  echo "ok: the Ctrl-Break and Ctrl-C vectors are as before the run"
else
  fail "the vectors: before $(cat "$work/VECTORS0.TXT" 2>/dev/null), after $(cat "$work/VECTORS1.TXT" 2>/dev/null)"
fi
exit "$status"

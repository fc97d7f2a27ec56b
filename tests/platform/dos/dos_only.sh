#!/bin/sh
# What only DOS has, in one DOSBox run: the version check at DOS 2.0, 2.10 and 1.0; the
# failure address's segment, which is where DOS loaded the program and so differs under a
# second command interpreter; an item longer than the string space, and the longest item it
# holds (30,720 bytes: the heap's largest block for a text grown by doubling) and one byte
# more; and the DOS file layer
# on a drive that does not exist, a directory at a file's name and the truncate by a write of no
# bytes (PROBE FILES); the critical-error handler under DOS 5 and DOS 2 (PROBE CRITICAL);
# and the display: the whole screen blank in attribute 7 after a run, in 25 and in 50 rows
# (text modes that are kept); a graphics mode switched to text for the run and set back at
# its end.
# usage: dos_only.sh LINUX_OUTPUTS WORK_DIR
set -eu
linux=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$here/../../..
. "$here/linux_outputs.sh"
rm -rf "$work"
mkdir -p "$work"
for node in V20 V210 V10 SEG LONG FIT OVER GFX; do
  mkdir "$work/$node"
  cp "$source_dir"/examples/node/ZEPHRON.CFG "$source_dir"/examples/node/DOOR.SYS "$work/$node/"
done
rm "$work/SEG/ZEPHRON.CFG"
# An item of 60,000 bytes: more than the data segment can hold.
{ head -n 9 "$source_dir/examples/node/DOOR.SYS"; head -c 60000 /dev/zero | tr '\0' x
  printf '\r\n'; tail -n +11 "$source_dir/examples/node/DOOR.SYS"; } >"$work/LONG/DOOR.SYS"
for node in FIT:30720 OVER:30721; do
  { head -n 9 "$source_dir/examples/node/DOOR.SYS"; head -c "${node#*:}" /dev/zero | tr '\0' x
    printf '\r\n'; tail -n +11 "$source_dir/examples/node/DOOR.SYS"; } >"$work/${node%:*}/DOOR.SYS"
done
mkdir -p "$work/FILES/DIR.ANS"
cat >"$work/RUN.BAT" <<'BAT'
@echo off
cd \V20
ver set 2 0
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
cd \V210
ver set 2 10
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
cd \V10
ver set 1 0
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
ver set 5 0
cd \SEG
D:\ZEPHRON.EXE > DIRECT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
command /c D:\ZEPHRON.EXE > VIA.TXT
if errorlevel 1 echo via command >> C:\NONZERO.TXT
cd \LONG
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
cd \FIT
D:\ZEPHRON.EXE > OUT.TXT
cd \OVER
D:\ZEPHRON.EXE > OUT.TXT
cd \FILES
D:\PROBE.EXE START > START.TXT
D:\PROBE.EXE FILES > OUT.TXT
D:\PROBE.EXE CRITICAL > CRIT5.TXT
ver set 2 10
D:\PROBE.EXE CRITICAL > CRIT2.TXT
ver set 5 0
cd \GFX
D:\PROBE.EXE FILL
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
D:\PROBE.EXE BLANK > BLANK25.TXT
D:\PROBE.EXE MODE > TEXT.TXT
D:\PROBE.EXE ROWS50
D:\PROBE.EXE FILL
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
D:\PROBE.EXE BLANK > BLANK50.TXT
D:\PROBE.EXE ROWS > ROWS50.TXT
D:\PROBE.EXE GRAPHICS
D:\ZEPHRON.EXE > OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
D:\PROBE.EXE MODE > GRAPHICS.TXT
cd \
BAT
sed -i 's/$/\r/' "$work/RUN.BAT"
"$here/dosbox.sh" "$work" RUN.BAT

status=0
fail() { echo "FAILED: $*"; status=1; }
expect_bytes() {  # FILE EXPECTED-PRINTF-TEXT WHAT
  if [ "$(od -c "$1" 2>/dev/null)" = "$(printf "$2" | od -c)" ]; then
    echo "ok: $3"
  else
    fail "$3"; od -c "$1" 2>/dev/null | head -4
  fi
}
if [ -s "$work/NONZERO.TXT" ]; then
  fail "exit codes: $(tr -d '\r' <"$work/NONZERO.TXT" | tr '\n' ' ')ended with a code above 0"
else
  echo "ok: every run, at any version and after any failure, ends with exit code 0"
fi
expect_bytes "$work/V20/OUT.TXT" '\r\nRequires DOS 2.10 or later' \
  "DOS 2.0: the version message and no line end after it"
[ ! -e "$work/V20/ZEPHRON.ANS" ] || fail "DOS 2.0: ZEPHRON.ANS was written"
expect_bytes "$work/V210/OUT.TXT" '' "DOS 2.10: nothing on standard output"
if cmp "$linux/example.ANS" "$work/V210/ZEPHRON.ANS"; then
  echo "ok: DOS 2.10: the status screen of the Linux build"
else
  fail "DOS 2.10: the status screen"
fi
expect_bytes "$work/V10/OUT.TXT" '' "DOS 1.0: nothing on standard output"
[ ! -e "$work/V10/ZEPHRON.ANS" ] || fail "DOS 1.0: ZEPHRON.ANS was written"

report='^\r\nFile not found in module ZEPHRON  at address [0-9A-F]\{4\}:0020\r$'
direct=$(head -c 100 "$work/SEG/DIRECT.TXT" | tr -d '\n')
via=$(head -c 100 "$work/SEG/VIA.TXT" | tr -d '\n')
for text in "$direct" "$via"; do
  printf '%s\n' "$text" | grep -q "$(printf "$report")" || fail "the report: $text"
done
direct_segment=$(printf '%s' "$direct" | sed 's/.*address \(....\):.*/\1/')
via_segment=$(printf '%s' "$via" | sed 's/.*address \(....\):.*/\1/')
if [ "$direct_segment" != "$via_segment" ]; then
  echo "ok: the address segment is the load segment: $direct_segment run directly, $via_segment under command /c"
else
  fail "the same segment $direct_segment directly and under command /c"
fi

long=$(tr -d '\r\n' <"$work/LONG/OUT.TXT")
case $long in
  "Out of string space in module ZEPHRON  at address "????:0060)
    echo "ok: an item longer than the string space: $long" ;;
  *) fail "an item of 60,000 bytes: $long" ;;
esac
[ ! -e "$work/LONG/ZEPHRON.ANS" ] || fail "an item of 60,000 bytes: ZEPHRON.ANS was written"
# The example's screen with the user's name 30,720 bytes long.
name=$(sed -n 10p "$source_dir/examples/node/DOOR.SYS" | tr -d '\r')
fit_size=$(($(wc -c <"$linux/example.ANS") - ${#name} + 30720))
expect_bytes "$work/FIT/OUT.TXT" '' "an item of 30,720 bytes: nothing on standard output"
if [ "$(wc -c <"$work/FIT/ZEPHRON.ANS" 2>/dev/null)" = "$fit_size" ]; then
  echo "ok: an item of 30,720 bytes: a screen of $fit_size bytes"
else
  fail "an item of 30,720 bytes: no screen of $fit_size bytes"
fi
over=$(tr -d '\r\n' <"$work/OVER/OUT.TXT")
case $over in
  "Out of string space in module ZEPHRON  at address "????:0060)
    echo "ok: an item of 30,721 bytes: $over" ;;
  *) fail "an item of 30,721 bytes: $over" ;;
esac

expect_bytes "$work/FILES/START.TXT" 'constructed\r\n' "the start-up code runs the global constructors"
expect_bytes "$work/FILES/OUT.TXT" \
  'missing-drive 68\r\ndirectory-read 75\r\ndirectory-write 75\r\nmissing-directory 76\r\nnul device raw\r\ndirectory C:\\FILES\r\n' \
  "the file layer: a missing drive, a directory at the name, a missing directory, a device"
# Where DOS allows failing, the call fails; DOS 2 knows no failing, and gets "ignore" (as
# does DOS 5 where failing is not allowed); the kept code gives the number either way.
critical() {  # ANSWER-WHERE-FAIL-IS-ALLOWED: the expected lines, as printf's format
  a=$1
  printf '%s' "disk-not-ready $a 71\\r\\nprinter-not-ready $a 24\\r\\nwrite-protected $a 70\\r\\n"
  printf '%s' "unknown-unit $a 68\\r\\nunknown-media $a 72\\r\\nout-of-paper $a 27\\r\\n"
  printf '%s' "write-fault $a 25\\r\\ncrc-error $a 57\\r\\nno-fail-allowed 0 71\\r\\n"
}
expect_bytes "$work/FILES/CRIT5.TXT" "$(critical 3)" "the critical-error handler under DOS 5: fail, and the device's number"
expect_bytes "$work/FILES/CRIT2.TXT" "$(critical 0)" "the critical-error handler under DOS 2: ignore, and the device's number"
size=$(wc -c <"$work/FILES/CUT.TXT" 2>/dev/null || echo none)
[ "$size" = 3 ] && echo "ok: a 600-byte file truncated by a write of no bytes, then given 3, holds 3" ||
  fail "the truncate: CUT.TXT holds $size bytes, not 3"
expect_bytes "$work/GFX/BLANK25.TXT" 'blank\r\n' "after a run in 25 rows every cell is a blank in attribute 7"
expect_bytes "$work/GFX/BLANK50.TXT" 'blank\r\n' "after a run in 50 rows every cell is a blank in attribute 7"
expect_bytes "$work/GFX/ROWS50.TXT" '50 rows 80 columns\r\n' "a run in 50 rows leaves 50 rows"
expect_bytes "$work/GFX/TEXT.TXT" 'mode 03\r\n' "a run in text mode 3 leaves mode 3"
expect_bytes "$work/GFX/GRAPHICS.TXT" 'mode 13\r\n' "a run in graphics mode 13h sets it back at the end"
cmp -s "$linux/example.ANS" "$work/GFX/ZEPHRON.ANS" || fail "the run in graphics mode: its screen"
exit "$status"

#!/bin/sh
# The node on FAT floppy images in DOSBox-X. Mounted read-only there, a drive takes the writes
# and keeps nothing, and a length asked through the same handle follows the writes: over the
# last caller's screen the run must end with the report of a read-only disk, not exit quietly
# with the old screen left for the BBS to show (the batch's del fails there too). Mounted
# read-write, the run writes the Linux build's screen over the old one and reports nothing.
# usage: read_only_image.sh LINUX_OUTPUTS WORK_DIR (under dosbox_x.sh --installed)
set -eu
linux=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$here/../../..
. "$here/linux_outputs.sh"
fat_tools="mkfs.fat mcopy"
. "$here/fat_tools.sh"
rm -rf "$work"
mkdir -p "$work/node" "$work/dos"
cp "$source_dir"/examples/node/ZEPHRON.CFG "$source_dir"/examples/node/DOOR.SYS "$work/node/"
# The last caller's screen, longer than the one this run writes.
printf '%20700s' '' >"$work/node/ZEPHRON.ANS"
for name in RO RW; do
  mkfs.fat -C -n "ZNODE$name" "$work/dos/$name.IMG" 1440 >/dev/null
  mcopy -i "$work/dos/$name.IMG" "$work"/node/* ::/
done
cat >"$work/dos/RUN.BAT" <<'BAT'
@echo off
imgmount e C:\RO.IMG -t floppy -ro > MOUNT.TXT
imgmount f C:\RW.IMG -t floppy >> MOUNT.TXT
e:
if exist ZEPHRON.ANS del ZEPHRON.ANS
D:\ZEPHRON.EXE > C:\RO.TXT
if errorlevel 1 echo ro >> C:\NONZERO.TXT
f:
D:\ZEPHRON.EXE > C:\RW.TXT
if errorlevel 1 echo rw >> C:\NONZERO.TXT
c:
BAT
sed -i 's/$/\r/' "$work/dos/RUN.BAT"
"$here/dosbox_x.sh" "$work/dos" RUN.BAT

status=0
fail() { echo "FAILED: $*"; status=1; }
[ "$(grep -c "mounted" "$work/dos/MOUNT.TXT")" = 2 ] || { fail "imgmount:"; cat "$work/dos/MOUNT.TXT"; }
[ ! -s "$work/dos/NONZERO.TXT" ] && echo "ok: both runs end with exit code 0" ||
  { fail "an exit code above 0:"; cat "$work/dos/NONZERO.TXT"; }
expected=$(printf '\r\nPermission denied in module ZEPHRON  at address SSSS:00A0\r\n' | od -c)
got=$(sed 's/ at address [0-9A-F]\{4\}:/ at address SSSS:/' "$work/dos/RO.TXT" | od -c)
[ "$got" = "$expected" ] &&
  echo "ok: on the read-only image, over an old screen, the report of a read-only disk" ||
  { fail "on the read-only image, standard output:"; od -c "$work/dos/RO.TXT" | head -4; }
mkdir "$work/ro" "$work/rw"
mcopy -i "$work/dos/RO.IMG" ::/ZEPHRON.ANS "$work/ro/"
cmp -s "$work/node/ZEPHRON.ANS" "$work/ro/ZEPHRON.ANS" ||
  fail "the read-only image's screen changed: a write reached it"
[ ! -s "$work/dos/RW.TXT" ] || { fail "on the read-write image, the run reported:"; od -c "$work/dos/RW.TXT" | head -4; }
mcopy -i "$work/dos/RW.IMG" ::/ZEPHRON.ANS "$work/rw/"
cmp -s "$linux/example.ANS" "$work/rw/ZEPHRON.ANS" &&
  echo "ok: on the read-write image, the Linux build's screen over the old one" ||
  fail "the read-write image's screen is $(wc -c <"$work/rw/ZEPHRON.ANS") bytes, not the Linux build's"
exit "$status"

#!/bin/sh
# The node on a FAT floppy image mounted with imgmount, whose driver in DOSBox ignores the
# truncate by a write of no bytes that a mounted host folder honours: an old screen longer
# than the new one must not keep its tail, and the file layer's own truncate (PROBE FILES)
# must hold there too.
# The same driver keeps the clusters of a file created over an old one: ten runs, each over
# the screen of the last without a del, must leave nothing for fsck.fat to reclaim.
# usage: fat_image.sh LINUX_OUTPUTS WORK_DIR
set -eu
linux=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$here/../../..
. "$here/linux_outputs.sh"
fat_tools="mkfs.fat mcopy fsck.fat"
. "$here/fat_tools.sh"
rm -rf "$work"
mkdir -p "$work/node"
cp "$source_dir"/examples/node/ZEPHRON.CFG "$source_dir"/examples/node/DOOR.SYS "$work/node/"
# The last caller's screen, longer than the one this run writes.
printf '%20000s' '' >"$work/node/ZEPHRON.ANS"
image=$work/NODE.IMG
mkfs.fat -C -n ZNODE "$image" 1440 >/dev/null
mcopy -i "$image" "$work"/node/* ::/
cat >"$work/RUN.BAT" <<'BAT'
@echo off
imgmount e C:\NODE.IMG -t floppy > MOUNT.TXT
e:
D:\ZEPHRON.EXE > C:\OUT.TXT
if errorlevel 1 echo run >> C:\NONZERO.TXT
D:\PROBE.EXE FILES > C:\FILES.TXT
BAT
for _ in 2 3 4 5 6 7 8 9 10; do
  echo 'D:\ZEPHRON.EXE >> C:\AGAIN.TXT' >>"$work/RUN.BAT"
done
cat >>"$work/RUN.BAT" <<'BAT'
c:
BAT
sed -i 's/$/\r/' "$work/RUN.BAT"
"$here/dosbox.sh" "$work" RUN.BAT

status=0
fail() { echo "FAILED: $*"; status=1; }
grep -q "Drive E is mounted" "$work/MOUNT.TXT" || { fail "imgmount:"; cat "$work/MOUNT.TXT"; }
[ ! -s "$work/NONZERO.TXT" ] && echo "ok: the run on the image ends with exit code 0" ||
  fail "the run on the image ended with a code above 0"
[ ! -s "$work/OUT.TXT" ] && echo "ok: nothing on standard output" ||
  { fail "the run on the image reported:"; od -c "$work/OUT.TXT" | head -4; }
mkdir "$work/out"
mcopy -i "$image" ::/ZEPHRON.ANS ::/CUT.TXT "$work/out/"
if cmp "$linux/example.ANS" "$work/out/ZEPHRON.ANS"; then
  echo "ok: over an old screen of 20,000 bytes, the status screen of the Linux build and no tail"
else
  fail "the screen on the image is $(wc -c <"$work/out/ZEPHRON.ANS") bytes, not $(wc -c <"$linux/example.ANS")"
fi
! grep -q "truncate failed" "$work/FILES.TXT" || fail "the file layer refused the truncate on the image"
size=$(wc -c <"$work/out/CUT.TXT")
[ "$size" = 3 ] && echo "ok: a 600-byte file on the image truncated by the file layer, then given 3, holds 3" ||
  fail "the file layer's truncate on the image: CUT.TXT holds $size bytes, not 3"
[ ! -s "$work/AGAIN.TXT" ] || { fail "a run over the last screen reported:"; od -c "$work/AGAIN.TXT" | head -4; }
if fsck.fat -n "$image" >"$work/fsck.txt" 2>&1; then
  echo "ok: after ten runs over the last screen, fsck.fat finds nothing wrong on the image"
else
  fail "after ten runs over the last screen, fsck.fat -n says:"
  cat "$work/fsck.txt"
fi
exit "$status"

#!/usr/bin/env bash
# The DOS program's size, and the time of one run in DOSBox at a fixed speed against its
# floor: floor.S, a .COM that only writes the same ZEPHRON.ANS. Both run in one DOSBox
# session, in blocks of RUNS runs, alternated for ROUNDS rounds (each round in the reverse
# order of the one before); the BIOS tick count before and after each block gives its time in
# DOSBox's own clock, which at fixed cycles counts the emulated machine's work, not the host's.
#
#   bench/dos/run.sh [BUILD_DIR]      build/dos by default; RUNS=50 ROUNDS=4 CYCLES=3000
#
# DOSBox loads programs and reads and writes its host's files natively, in no emulated time,
# so the clock counts the programs' own instructions, and DOS's: the floor's few hundred take
# less than one tick (55 ms) in a whole block, which is then given as a bound.
#
# Needs the dos preset built (ZEPHRON.EXE, PROBE.EXE), dosbox, and as and ld (binutils).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build/dos}" && pwd)
runs=${RUNS:-50}
rounds=${ROUNDS:-4}
export ZEPHRON_DOS_CYCLES=${CYCLES:-3000}
export ZEPHRON_DOS_PROGRAMS=$build
for file in ZEPHRON.EXE PROBE.EXE; do
  [ -f "$build/$file" ] || { echo "no $build/$file: cmake --build --preset dos" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/NODE" "$work/BASE"
cp "$top"/examples/node/ZEPHRON.CFG "$top"/examples/node/DOOR.SYS "$work/NODE/"

# What the program writes, for the floor to write too.
printf '@echo off\r\ncd \\NODE\r\nD:\\ZEPHRON.EXE\r\n' >"$work/FIRST.BAT"
"$top/tests/platform/dos/dosbox.sh" "$work" FIRST.BAT
cp "$work/NODE/ZEPHRON.ANS" "$work/BASE/ZEPHRON.ANS"
(cd "$work/BASE" && as --32 -o floor.o "$top/bench/dos/floor.S" &&
   ld -m elf_i386 -Ttext 0x100 --oformat binary -e _start -o "$work/FLOOR.COM" floor.o)
rm "$work/BASE/floor.o" "$work/BASE/ZEPHRON.ANS"
cp "$work/FLOOR.COM" "$build/FLOOR.COM"
trap 'rm -rf "$work"; rm -f "$build/FLOOR.COM"' EXIT

# DOSBox's shell has no FOR: a block is its lines written out.
block() {  # DIR PROGRAM
  printf 'cd \\%s\r\n' "$1"
  for ((run = 0; run < runs; run++)); do printf '%s\r\n' "$2"; done
  printf 'D:\\PROBE.EXE TICKS >> C:\\TICKS.TXT\r\n'
}
{
  printf '@echo off\r\nD:\\PROBE.EXE TICKS > C:\\TICKS.TXT\r\n'
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
      block NODE 'D:\ZEPHRON.EXE'; block BASE 'D:\FLOOR.COM'
    else
      block BASE 'D:\FLOOR.COM'; block NODE 'D:\ZEPHRON.EXE'
    fi
  done
} >"$work/RUN.BAT"
"$top/tests/platform/dos/dosbox.sh" "$work" RUN.BAT 600
cmp "$work/NODE/ZEPHRON.ANS" "$work/BASE/ZEPHRON.ANS" ||
  { echo "the floor did not write the program's screen" >&2; exit 1; }

python3 - "$work/TICKS.TXT" "$runs" "$rounds" "$ZEPHRON_DOS_CYCLES" <<'PY'
import sys
ticks = [int(line) for line in open(sys.argv[1]) if line.strip()]
runs, rounds = int(sys.argv[2]), int(sys.argv[3])
ms_per_tick = 65536 / 1193180 * 1000
program, floor = [], []
for r in range(rounds):
    a = (ticks[2 * r + 1] - ticks[2 * r]) * ms_per_tick / runs
    b = (ticks[2 * r + 2] - ticks[2 * r + 1]) * ms_per_tick / runs
    (program, floor)[r % 2].append(a)
    (floor, program)[r % 2].append(b)
mean = lambda xs: sum(xs) / len(xs)
def shown(xs):
    if mean(xs) == 0:
        return f"below {ms_per_tick / runs:.1f} ms (no block took a tick)"
    return f"{mean(xs):7.1f} ms   (blocks: {', '.join(f'{x:.1f}' for x in xs)})"
print(f"one run, DOSBox clock at {sys.argv[4]} fixed cycles, mean of {rounds} blocks of {runs}:")
print(f"  ZEPHRON.EXE  {shown(program)}")
print(f"  FLOOR.COM    {shown(floor)}")
if mean(floor) > 0:
    print(f"  ratio        {mean(program) / mean(floor):7.2f}")
PY
echo "sizes: ZEPHRON.EXE $(wc -c <"$build/ZEPHRON.EXE") bytes, FLOOR.COM $(wc -c <"$work/FLOOR.COM") bytes"
size "$build/zephron" | tail -1 | awk '{ print "  code and data linked: " $1 " bytes, zeroed data " $3 " bytes" }'

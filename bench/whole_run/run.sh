#!/usr/bin/env bash
# The whole run of the release build against its floor, a static C program that only writes
# the same ZEPHRON.ANS (floor.c). At this size the start of a process is most of the cost,
# so the program is to stay within LIMIT (1.2) times the floor's time.
#
#   bench/whole_run/run.sh          RUNS=1000 ROUNDS=5 WARMUP=50 LIMIT=1.2 by default
#
# Prints mean and median time and peak resident set size of both and their ratios; exits 1
# when the ratio of the medians is above LIMIT. The median, because a few slow runs on a
# busy machine move a mean by more than the whole difference between the two programs.
# Needs hyperfine, GNU time (apt-get install hyperfine time), xxd, python3 and a C compiler
# with a static libc.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-1000}
rounds=${ROUNDS:-5}
warmup=${WARMUP:-50}
limit=${LIMIT:-1.2}

for tool in hyperfine xxd cc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "GNU time is needed: apt-get install time" >&2; exit 2; }

if ! log=$(cmake --preset release 2>&1 && cmake --build --preset release --target zephron 2>&1); then
  echo "$log" >&2
  exit 2
fi
prog=$top/build/release/zephron

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/node" "$work/floor"
cp "$top/examples/node/ZEPHRON.CFG" "$top/examples/node/DOOR.SYS" "$work/node/"

# Without a controlling terminal, as under a BBS event or in CI: the screen clear then
# costs one failed open, and no terminal flickers a thousand times.
quiet() { setsid -w "$@" </dev/null >/dev/null; }

(cd "$work/node" && quiet "$prog")
xxd -i -n screen "$work/node/ZEPHRON.ANS" >"$work/screen.h"
# Static like the program: a dynamic floor would carry the loader's cost and flatter it.
cc -O2 -static -I"$work" -o "$work/floor_c" "$top/bench/whole_run/floor.c"
(cd "$work/floor" && quiet "$work/floor_c")
cmp "$work/node/ZEPHRON.ANS" "$work/floor/ZEPHRON.ANS"
echo "both write the same $(stat -c %s "$work/floor/ZEPHRON.ANS") bytes to ZEPHRON.ANS"

# Both in the node directory, each replacing the ZEPHRON.ANS the other left. The runs are
# split into rounds that alternate the two programs, so a change of load on the machine
# falls on both alike.
cd "$work/node"
for ((round = 1; round <= rounds; round++)); do
  setsid -w hyperfine -N --style none --warmup "$warmup" --runs $((runs / rounds)) \
    --export-json "$work/times-$round.json" -n zephron "$prog" -n floor "$work/floor_c" \
    </dev/null 2>>"$work/hyperfine.log" || { cat "$work/hyperfine.log" >&2; exit 2; }
done

# Peak resident set size in KiB, the largest of a few runs.
peak() {
  local most=0 kib
  for _ in $(seq 20); do
    setsid -w /usr/bin/time -f %M -o "$work/rss" "$@" </dev/null >/dev/null
    kib=$(tail -n 1 "$work/rss")
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}
rss_prog=$(peak "$prog")
rss_floor=$(peak "$work/floor_c")

python3 - "$rss_prog" "$rss_floor" "$limit" "$work"/times-*.json <<'PY'
import json, statistics, sys
rss_prog, rss_floor, limit = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
times = {"zephron": [], "floor": []}
for path in sys.argv[4:]:
    for r in json.load(open(path))["results"]:
        times[r["command"]] += r["times"]
stats = {}
for name, rss in (("zephron", rss_prog), ("floor", rss_floor)):
    t = times[name]
    stats[name] = (statistics.mean(t), statistics.median(t))
    print(f"{name:8} {len(t)} runs  mean {stats[name][0] * 1e3:.3f} ms"
          f" ± {statistics.stdev(t) * 1e3:.3f}  median {stats[name][1] * 1e3:.3f} ms"
          f"  min {min(t) * 1e3:.3f} ms  peak RSS {rss} KiB")
mean = stats["zephron"][0] / stats["floor"][0]
median = stats["zephron"][1] / stats["floor"][1]
print(f"ratio    mean {mean:.3f}, median {median:.3f} (limit {limit}),"
      f" peak RSS {rss_prog / rss_floor:.3f}")
sys.exit(0 if median <= limit else 1)
PY

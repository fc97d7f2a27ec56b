#!/usr/bin/env bash
# The whole run of the release build against its floor, a static C program that only writes
# the same ZEPHRON.ANS (floor.c). At this size the start of a process is most of the cost,
# so the program is to stay within LIMIT (1.2) times the floor's time.
#
#   bench/whole_run/run.sh          RUNS=1000 ROUNDS=5 WARMUP=50 LIMIT=1.2 by default
#   AGAINST=119b5da bench/whole_run/run.sh     also against the build of an earlier commit
#
# Prints mean and median time and peak resident set size of both and their ratios; exits 1
# when the ratio of the medians is above LIMIT. With AGAINST, the release build of that commit
# (from git archive, built apart) runs in the same rounds, and the program's median is also to
# stay within AGAINST_LIMIT (1.03) times that build's: the ratio to the floor moves between
# machines, so builds are compared with each other on one machine. The median, because a few slow runs on a
# busy machine move a mean by more than the whole difference between the two programs.
# Needs hyperfine, GNU time (apt-get install hyperfine time), xxd, python3 and a C compiler
# with a static libc.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-1000}
rounds=${ROUNDS:-5}
warmup=${WARMUP:-50}
limit=${LIMIT:-1.2}
against=${AGAINST:-}
against_limit=${AGAINST_LIMIT:-1.03}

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

# Every program runs from the same directory, so that none starts from a slower file system.
cp "$prog" "$work/zephron"
prog=$work/zephron
names=(zephron floor)
progs=("$prog" "$work/floor_c")
if [ -n "$against" ]; then
  mkdir "$work/against"
  if ! log=$(git -C "$top" archive "$against" | tar -x -C "$work/against" 2>&1 &&
             cd "$work/against" && cmake --preset release 2>&1 &&
             cmake --build --preset release --target zephron 2>&1); then
    echo "$log" >&2
    exit 2
  fi
  cp "$work/against/build/release/zephron" "$work/zephron_against"
  names+=(against)
  progs+=("$work/zephron_against")
fi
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
if [ -n "$against" ]; then
  mkdir "$work/against/node"
  cp "$work/node/ZEPHRON.CFG" "$work/node/DOOR.SYS" "$work/against/node/"
  (cd "$work/against/node" && quiet "${progs[2]}")
  cmp "$work/node/ZEPHRON.ANS" "$work/against/node/ZEPHRON.ANS"
fi
echo "both write the same $(stat -c %s "$work/floor/ZEPHRON.ANS") bytes to ZEPHRON.ANS"

# All in the node directory, each replacing the ZEPHRON.ANS another left. The runs are
# split into rounds that alternate the programs, each round in the reverse order of the one
# before, so a change of load on the machine falls on all alike.
cd "$work/node"
for ((round = 1; round <= rounds; round++)); do
  commands=()
  for i in "${!names[@]}"; do commands+=(-n "${names[$i]}" "${progs[$i]}"); done
  if ((round % 2 == 0)); then
    commands=()
    for ((i = ${#names[@]} - 1; i >= 0; i--)); do commands+=(-n "${names[$i]}" "${progs[$i]}"); done
  fi
  setsid -w hyperfine -N --style none --warmup "$warmup" --runs $((runs / rounds)) \
    --export-json "$work/times-$round.json" "${commands[@]}" \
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
rss=()
for p in "${progs[@]}"; do rss+=("$(peak "$p")"); done
rss_prog=${rss[0]}
rss_floor=${rss[1]}
rss_against=${rss[2]:-0}

python3 - "$rss_prog" "$rss_floor" "$limit" "$rss_against" "$against_limit" "$against" \
  "$work"/times-*.json <<'PY'
import json, statistics, sys
rss_prog, rss_floor, limit = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
rss_against, against_limit, against = int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
times = {"zephron": [], "floor": [], "against": []}
for path in sys.argv[7:]:
    for r in json.load(open(path))["results"]:
        times[r["command"]] += r["times"]
stats = {}
rows = [("zephron", rss_prog), ("floor", rss_floor)]
if against:
    rows.append(("against", rss_against))
for name, rss in rows:
    t = times[name]
    stats[name] = (statistics.mean(t), statistics.median(t))
    print(f"{name:8} {len(t)} runs  mean {stats[name][0] * 1e3:.3f} ms"
          f" ± {statistics.stdev(t) * 1e3:.3f}  median {stats[name][1] * 1e3:.3f} ms"
          f"  min {min(t) * 1e3:.3f} ms  peak RSS {rss} KiB")
mean = stats["zephron"][0] / stats["floor"][0]
median = stats["zephron"][1] / stats["floor"][1]
print(f"ratio    mean {mean:.3f}, median {median:.3f} (limit {limit}),"
      f" peak RSS {rss_prog / rss_floor:.3f}")
ok = median <= limit
if against:
    mean = stats["zephron"][0] / stats["against"][0]
    median = stats["zephron"][1] / stats["against"][1]
    print(f"against {against}: mean {mean:.3f}, median {median:.3f} (limit {against_limit}),"
          f" peak RSS {rss_prog / rss_against:.3f}")
    ok = ok and median <= against_limit
sys.exit(0 if ok else 1)
PY

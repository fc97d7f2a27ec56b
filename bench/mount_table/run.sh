#!/usr/bin/env bash
# What a run costs on tmpfs, overlay and btrfs against ext4, with 30, 1,000 and 10,000 lines
# in the mount table (bind mounts in a mount namespace of its own, gone when it ends).
#
#   bench/mount_table/run.sh                       the release build, RUNS=200 runs a case
#   AGAINST=297a8f9 bench/mount_table/run.sh       also the release build of an earlier commit
#
# As root (mounts, a loop device); needs python3, util-linux (unshare), e2fsprogs, and for the
# btrfs column btrfs-progs. Prints the figures; asserts nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-200}
against=${AGAINST:-}

[ "$(id -u)" = 0 ] || { echo "needs root, for the mounts" >&2; exit 2; }
for tool in python3 unshare mkfs.ext4; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
if ! log=$(cmake --preset release 2>&1 && cmake --build --preset release --target zephron 2>&1); then
  echo "$log" >&2
  exit 2
fi
programs=("work tree=$top/build/release/zephron")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$against" ]; then
  mkdir "$work/against"
  git -C "$top" archive "$against" | tar -x -C "$work/against"
  if ! log=$(cd "$work/against" && cmake --preset release 2>&1 &&
             cmake --build --preset release --target zephron 2>&1); then
    echo "$log" >&2
    exit 2
  fi
  programs+=("$against=$work/against/build/release/zephron")
fi

mkdir "$work/mounts"
unshare -m --propagation private \
  python3 "$top/bench/mount_table/bench.py" "$runs" "$work/mounts" "${programs[@]}"

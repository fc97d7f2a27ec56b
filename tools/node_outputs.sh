#!/bin/sh
# Runs a build of the program on copies of examples/node, the way a BBS starts it (no
# arguments, no terminal, nothing on standard input), with the example intact and with the
# faults a node meets most, and keeps what each run leaves: its standard output as NAME.out
# and its ZEPHRON.ANS as NAME.ANS. Two builds that behave alike leave identical directories.
#
# usage: tools/node_outputs.sh OUTPUT_DIR PROGRAM [WORD...]
#   PROGRAM and the words after it are the command: build/release/zephron, or
#   /usr/lib/wine/wine64 build/windows/zephron.exe
set -eu
[ "$#" -ge 2 ] || { echo "usage: $0 OUTPUT_DIR PROGRAM [WORD...]" >&2; exit 2; }
out=$1
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# The runs happen in other directories: words that name files here become full paths.
count=$#
for word; do
  if [ -e "$word" ]; then word=$(cd "$(dirname "$word")" && pwd)/$(basename "$word"); fi
  set -- "$@" "$word"
done
shift "$count"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# run NAME SETUP COMMAND...: SETUP is a shell command run in the fresh node directory first.
run() {
  name=$1
  setup=$2
  shift 2
  node=$work/$name
  mkdir "$node"
  # The example's inputs only: not what a run of the quick start left beside them.
  cp "$source_dir"/examples/node/ZEPHRON.CFG "$source_dir"/examples/node/DOOR.SYS "$node"/
  (cd "$node" && eval "$setup") || {
    echo "tools/node_outputs.sh: scenario $name: its setup failed: $setup" >&2
    exit 1
  }
  (cd "$node" && "$@" </dev/null >"$out/$name.out" 2>/dev/null) || {
    echo "$name: the program ended with $?" >&2
    exit 1
  }
  if [ -f "$node/ZEPHRON.ANS" ]; then cp "$node/ZEPHRON.ANS" "$out/$name.ANS"; fi
}

for scenario in \
  "example:true" \
  "no-config:rm ZEPHRON.CFG" \
  "no-drop-file:rm DOOR.SYS" \
  "short-drop-file:head -n 5 DOOR.SYS >D && mv D DOOR.SYS" \
  "screen-is-a-directory:mkdir ZEPHRON.ANS" \
  "old-longer-screen:printf '%20000s' '' >ZEPHRON.ANS" \
  "drop-file-of-31-lines:head -n 31 DOOR.SYS >D && mv D DOOR.SYS" \
  "drop-file-lf-only:tr -d '\\r' <DOOR.SYS >D && mv D DOOR.SYS" \
  "drop-file-cr-cr-lf:sed 's/\\r\$/\\r\\r/' DOOR.SYS >D && mv D DOOR.SYS" \
  "drop-file-end-mark-after-16-lines:{ head -n 16 DOOR.SYS; printf '\\032'; tail -n +17 DOOR.SYS; } >D && mv D DOOR.SYS" \
  "drop-file-end-mark-in-line-12:{ head -n 11 DOOR.SYS; printf 'Any\\032town\\r\\n'; tail -n +13 DOOR.SYS; } >D && mv D DOOR.SYS" \
  "caller-name-with-comma:sed '10s/.*/Webb, Marcus\\r/' DOOR.SYS >D && mv D DOOR.SYS" \
  "password-with-comma:sed '14s/.*/BLUE,MOON7\\r/' DOOR.SYS >D && mv D DOOR.SYS" \
  "caller-name-with-escapes:{ head -n 9 DOOR.SYS; printf '\\033[2J\\033[HMarcus\\r\\n'; tail -n +11 DOOR.SYS; } >D && mv D DOOR.SYS" \
  "town-with-key-reassignment:{ head -n 10 DOOR.SYS; printf '\\033[0;68;\"dir\";13p, CA\\r\\n'; tail -n +12 DOOR.SYS; } >D && mv D DOOR.SYS" \
  "quoted-town-spanning-lines:{ head -n 10 DOOR.SYS; printf '\"River\\r\\nside, CA\"\\r\\n'; tail -n +12 DOOR.SYS; } >D && mv D DOOR.SYS" \
  "name-of-16-kib:{ head -n 9 DOOR.SYS; head -c 16384 /dev/zero | tr '\\0' x; printf '\\r\\n'; tail -n +11 DOOR.SYS; } >D && mv D DOOR.SYS"; do
  name=${scenario%%:*}
  setup=${scenario#*:}
  run "$name" "$setup" "$@"
done

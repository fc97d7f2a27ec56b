#!/usr/bin/env bash
# Renders docs/screen.png from a real run of the program on the example node directory, so
# the picture in the README always shows what the program writes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
command -v ansilove >/dev/null || { echo "ansilove is needed: apt-get install ansilove" >&2; exit 1; }

cmake --preset release >/dev/null && cmake --build --preset release --target zephron >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/examples/node/ZEPHRON.CFG" "$top/examples/node/DOOR.SYS" "$work/"
(cd "$work" && "$top/build/release/zephron" </dev/null >/dev/null)
mkdir -p "$top/docs"
# 80 columns in the IBM VGA font that the screen is drawn for.
ansilove -q -c 80 -f 80x25 -o "$top/docs/screen.png" "$work/ZEPHRON.ANS"
# Which screen it shows, for the test that keeps the docs in step with the program.
python3 "$top/tools/screen_stamp.py" "$top/docs/screen.png" "$work/ZEPHRON.ANS"
echo "wrote docs/screen.png"

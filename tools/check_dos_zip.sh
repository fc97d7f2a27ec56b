#!/bin/sh
# What a DOS sysop finds in the zip: the program, its texts and the example node, every name
# in 8.3 form; texts with CR LF line ends that fit an 80-column screen; a manual that speaks
# of DOS and not of Linux; the licence.
# usage: tools/check_dos_zip.sh ZIP VERSION
set -eu
zip=$1 version=$2
fail=0
bad() { echo "$zip: $*"; fail=1; }

expected="EXAMPLES/NODE/DOOR.SYS
EXAMPLES/NODE/ZEPHRON.CFG
LICENSE.TXT
README.TXT
ZEPHRON.EXE
ZEPHRON.TXT"
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$listed" = "$expected" ] || bad "holds$(printf '\n%s' "$listed")
instead of$(printf '\n%s' "$expected")"
for path in $(unzip -Z1 "$zip"); do
  for part in $(echo "${path%/}" | tr / ' '); do
    echo "$part" | grep -Eqx '[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?' || bad "$path is no 8.3 name"
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
. "$(dirname "$0")/zip_texts.sh"
zip_texts_crlf README.TXT LICENSE.TXT ZEPHRON.TXT
for text in README.TXT LICENSE.TXT ZEPHRON.TXT; do
  [ -f "$work/$text" ] || continue
  tr -d '\r' <"$work/$text" | awk 'length > 78 { exit 1 }' || bad "$text has a line of more than 78 columns"
done
zip_texts_lack ZEPHRON.TXT DOS /dev/ chown /usr/share
for text in README.TXT ZEPHRON.TXT; do
  grep -q "ZEPHRON $version" "$work/$text" || bad "$text does not name version $version"
  grep -q 'SHARE.EXE' "$work/$text" || bad "$text does not speak of DOS's file sharing"
done
for licence in 'MIT License' 'links no library'; do
  grep -q "$licence" "$work/LICENSE.TXT" || bad "LICENSE.TXT lacks '$licence'"
done
LC_ALL=C grep -a -q "ZEPHRON $version" "$work/ZEPHRON.EXE" || bad "ZEPHRON.EXE names no version"
[ "$fail" = 0 ] && echo "$(basename "$zip"): $(echo "$listed" | wc -l) files in 8.3 names," \
  "CR LF texts of at most 78 columns, a DOS manual, the licence"
exit "$fail"

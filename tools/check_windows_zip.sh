#!/bin/sh
# What a Windows sysop finds in the zip: everything at its top, so that unpacked into
# C:\BBS\DOORS the program is C:\BBS\DOORS\zephron.exe; texts with CR LF line ends; a manual
# that speaks of Windows; a stripped program with its version inside; the checksum beside it;
# in LICENSE.TXT the notice of every library the link map shows in the program.
# usage: tools/check_windows_zip.sh ZIP VERSION OBJDUMP [LINK-MAP]
set -eu
zip=$1 version=$2 objdump=$3 map=${4:-$(dirname "$1")/zephron.map}
fail=0
bad() { echo "$zip: $*"; fail=1; }

expected="LICENSE.TXT
README.TXT
ZEPHRON.TXT
examples/node/DOOR.SYS
examples/node/ZEPHRON.CFG
zephron.exe"
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$listed" = "$expected" ] || bad "holds$(printf '\n%s' "$listed")
instead of$(printf '\n%s' "$expected")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
. "$(dirname "$0")/zip_texts.sh"
zip_texts_crlf README.TXT LICENSE.TXT ZEPHRON.TXT
zip_texts_lack ZEPHRON.TXT Windows /dev/tty chown /usr/share 'Ctrl-C' '\$ cd'
grep -q 'Device fault' "$work/ZEPHRON.TXT" || bad "the manual does not explain Device fault"
for text in README.TXT ZEPHRON.TXT; do
  grep -q "ZEPHRON $version" "$work/$text" || bad "$text does not name version $version"
done
for licence in 'MIT License' winpthreads 'GCC Runtime Library'; do
  grep -q "$licence" "$work/LICENSE.TXT" || bad "LICENSE.TXT lacks '$licence'"
done
sh "$(dirname "$0")/check_windows_notices.sh" "$map" "$work/LICENSE.TXT" || bad "notices missing"
LC_ALL=C grep -a -q "ZEPHRON $version" "$work/zephron.exe" || bad "zephron.exe names no version"
"$objdump" -t "$work/zephron.exe" | grep -q '^\[' && bad "zephron.exe is not stripped"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
LC_ALL=C grep -a -q "$source_dir" "$work/zephron.exe" && bad "zephron.exe holds build paths"
(cd "$(dirname "$zip")" && sha256sum -c --quiet "$(basename "$zip").sha256") ||
  bad "the checksum beside it does not match"
[ "$fail" = 0 ] && echo "$(basename "$zip"): $(echo "$listed" | wc -l) files at its top," \
  "CR LF texts, a Windows manual, a stripped program with its version, the notices it needs"
exit "$fail"

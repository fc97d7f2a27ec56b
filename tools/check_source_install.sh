#!/bin/sh
# A source install as a sysop makes it, into a prefix of its own: the manual page names the
# prefix's documents (where the example node is), and the uninstall takes away every file
# and the program's own directories again. The build's own install_manifest.txt, which a
# real install left, stays as it was: the install here names its component (everything is
# in the default one), so its list goes to install_manifest_Unspecified.txt instead.
#
# usage: tools/check_source_install.sh BUILD_DIR CMAKE
set -eu
[ "$#" -eq 2 ] || { echo "usage: $0 BUILD_DIR CMAKE" >&2; exit 2; }
build=$(cd "$1" && pwd)
cmake=$2
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
list=$build/install_manifest_Unspecified.txt

"$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_COMPONENT=Unspecified \
  -P "$build/cmake_install.cmake" >"$work/install.log"
[ -s "$list" ] || { echo "the install listed no file in $list" >&2; exit 1; }
mv "$list" "$work/install_manifest.txt"

page=$prefix/share/man/man1/zephron.1.gz
[ -f "$page" ] || { echo "no manual page at $page" >&2; exit 1; }
for path in "$prefix/share/doc/zephron/examples/node" "$prefix/share/doc/zephron/README.md.gz"; do
  [ -e "$path" ] || { echo "not installed: $path" >&2; exit 1; }
  gzip -dc "$page" | grep -qF ".Pa $path" || { echo "the manual page does not name $path" >&2; exit 1; }
done
if gzip -dc "$page" | grep -n "/usr/share/doc"; then
  echo "the manual page of an install into $prefix names /usr/share/doc" >&2
  exit 1
fi

"$cmake" -DMANIFEST="$work/install_manifest.txt" -P "$top/cmake/uninstall.cmake" \
  >"$work/uninstall.log"
left=$(cd "$prefix" && find . -type f -o -type l -o -type d -name zephron)
if [ -n "$left" ]; then
  echo "the uninstall left in $prefix:" >&2
  echo "$left" >&2
  exit 1
fi
echo "installed into $prefix with a manual page naming it, and uninstalled whole"

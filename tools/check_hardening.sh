#!/bin/sh
# The protections of a Linux build of the program, read from the binary and the libraries it
# is made of (hardening-check reads a static program's symbols only partly, so this asks
# readelf and nm directly).
# usage: tools/check_hardening.sh READELF NM PIE|FIXED PROGRAM LIBRARY...
#   PIE: the program must be a static PIE; FIXED: a static program at a fixed address (a
#   target whose C library has no start file for a static PIE).
set -eu
readelf=$1 nm=$2 placement=$3 program=$4
shift 4
fail=0
bad() { echo "not hardened: $*"; fail=1; }

headers=$("$readelf" -hW "$program")
segments=$("$readelf" -lW "$program")
dynamic=$("$readelf" -dW "$program")
case $placement in
  PIE)
    echo "$headers" | grep -q 'Type:[[:space:]]*DYN' || bad "not position independent"
    echo "$dynamic" | grep -q 'Flags:.*PIE' || bad "no PIE flag"
    echo "$dynamic" | grep -q 'BIND_NOW' || bad "no immediate binding"
    echo "$segments" | grep -q 'INTERP' && bad "asks for a dynamic loader"
    ;;
  FIXED)
    echo "$headers" | grep -q 'Type:[[:space:]]*EXEC' || bad "not a static executable"
    ;;
  *) echo "usage: $0 READELF NM PIE|FIXED PROGRAM LIBRARY..." >&2; exit 2 ;;
esac
echo "$segments" | grep -q 'GNU_RELRO' || bad "no read-only relocations (RELRO)"
echo "$segments" | grep 'GNU_STACK' | grep -q 'RWE' && bad "executable stack"
# The stack protector shows in our own objects as calls to its failure handler.
for library; do
  "$nm" "$library" 2>/dev/null | grep -q ' U __stack_chk_fail$' ||
    bad "$(basename "$library") was built without the stack protector"
done
[ "$fail" = 0 ] && echo "$(basename "$program"): $placement, full RELRO, no executable stack," \
  "stack protector in $# libraries"
exit "$fail"

#!/bin/sh
# zephron.exe is a 64-bit console program that loads no DLL but Windows' own: the C++ runtime,
# libgcc and winpthreads are linked in. It is placed at a random address (64-bit), its data is
# never executed, and it carries its version resource and its manifest.
# usage: check_exe.sh OBJDUMP PROGRAM
set -eu
headers=$("$1" -p "$2")
echo "$headers" | grep -q '^Magic[[:space:]]*020b[[:space:]]*(PE32+)' || { echo "not PE32+"; exit 1; }
echo "$headers" | grep -q '^Subsystem[[:space:]]*00000003[[:space:]]*(Windows CUI)' ||
  { echo "not a console program"; exit 1; }
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports:" $dlls
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll) ;;
    *) echo "$dll is not a DLL of Windows itself"; exit 1 ;;
  esac
done
for feature in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  echo "$headers" | grep -q "^[[:space:]]*$feature\$" || { echo "no $feature"; exit 1; }
done
# Resource types 16 (RT_VERSION) and 24 (RT_MANIFEST) at the top of the resource directory.
resources=$(echo "$headers" | sed -n '/Resource Directory section/,/^$/p')
for type in 0x000010:version 0x000018:manifest; do
  echo "$resources" | grep -q "^0[0-9a-f]*   Entry: ID: ${type%%:*}," ||
    { echo "no ${type#*:} resource"; exit 1; }
done

#!/bin/sh
# zephron.exe is a 64-bit console program that loads no DLL but Windows' own: the C++ runtime,
# libgcc and winpthreads are linked in.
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

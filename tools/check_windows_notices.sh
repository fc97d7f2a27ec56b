#!/bin/sh
# Each object of the toolchain that the link map shows inside zephron.exe has its notice in the
# zip's LICENSE.TXT. The objects are matched to their sources and licences after the copyright
# files of Debian's mingw-w64 and gcc-mingw-w64 packages; an object that no rule here knows
# fails, so that a library or a part of one that comes into the link gets its notice looked up
# before it ships.
# usage: tools/check_windows_notices.sh LINK-MAP LICENSE.TXT
set -eu
map=$1 licence=$2

# A notice is known by a line of its text.
marker() {
  case $1 in
    gcc) echo 'GCC RUNTIME LIBRARY EXCEPTION' ;;
    libiberty) echo 'unlimited permission to link the compiled version of this file' ;;
    mingw-pd) echo 'This file has no copyright assigned' ;;
    mingw-zpl) echo 'Copyright (c) 2009-2016 the mingw-w64 project' ;;
    lucent) echo 'Copyright (C) 1997-2001 Lucent Technologies' ;;
    david-gay) echo 'Copyright (C) 2004, 2005 David M. Gay' ;;
    keith-marshall) echo 'without restriction of copyright' ;;
    winpthreads) echo 'Copyright (c) 2011-2016 mingw-w64 project' ;;
    lockless) echo 'Copyright (c) 2010 Lockless Inc.' ;;
    sun) echo 'Copyright (C) 1993 Sun Microsystems, Inc.' ;;
    netbsd) echo 'Copyright (c) 2000 The NetBSD Foundation, Inc.' ;;
    berkeley) echo 'The Regents of the University of California' ;;
    red-hat) echo 'Red Hat, Inc.' ;;
  esac
}

# The notices an object needs, by its archive and name as the map shows them. The mingw-w64
# runtime's files are in the public domain or under the ZPL, both always given; some have
# notices of their own on top.
notices() {
  case $1 in
    */crtbegin.o | */crtend.o | */libgcc.a\(* | */libgcc_eh.a\(* | */libssp.a\(* | \
      */libssp_nonshared.a\(*) echo gcc ;;
    */libstdc++.a\(cp-demangle.o\)) echo gcc libiberty ;;
    */libstdc++.a\(*) echo gcc ;;
    */libpthread.a\(*dll_math.o\) | */libwinpthread.a\(*dll_math.o\)) echo berkeley ;;
    */libpthread.a\(libwinpthread_la-* | */libwinpthread.a\(libwinpthread_la-*) echo winpthreads lockless ;;
    */libmingwex.a\(*-qnan.o\) | */libmingwex.a\(*-strtodnrp.o\)) echo mingw-pd mingw-zpl lucent david-gay ;;
    */libmingwex.a\(*-mingw_pformat.o\)) echo mingw-pd mingw-zpl lucent keith-marshall ;;
    */libmingwex.a\(*-mingw_*printf.o\) | */libmingwex.a\(*-basename.o\) | \
      */libmingwex.a\(*-dirname.o\)) echo mingw-pd mingw-zpl keith-marshall ;;
    */libmingwex.a\(*-dmisc.o\) | */libmingwex.a\(*-dtoa.o\) | */libmingwex.a\(*-g__fmt.o\) | \
      */libmingwex.a\(*-g_dfmt.o\) | */libmingwex.a\(*-g_ffmt.o\) | */libmingwex.a\(*-g_xfmt.o\) | \
      */libmingwex.a\(*-gdtoa.o\) | */libmingwex.a\(*-gethex.o\) | */libmingwex.a\(*-gmisc.o\) | \
      */libmingwex.a\(*-hd_init.o\) | */libmingwex.a\(*-hexnan.o\) | */libmingwex.a\(*-misc.o\) | \
      */libmingwex.a\(*-smisc.o\) | */libmingwex.a\(*-strtodg.o\) | */libmingwex.a\(*-strtopx.o\) | \
      */libmingwex.a\(*-sum.o\) | */libmingwex.a\(*-ulp.o\) | */libmingwex.a\(*-strtof.o\)) \
      echo mingw-pd mingw-zpl lucent ;;
    */libmingwex.a\(*-s_erf.o\) | */libmingwex.a\(*-sf_erf.o\) | */libmingwex.a\(*-e_fmod*.o\) | \
      */libmingwex.a\(*-e_pow*.o\) | */libmingwex.a\(*-e_remainder*.o\)) echo mingw-pd mingw-zpl sun ;;
    */libmingwex.a\(*-getopt.o\)) echo mingw-pd mingw-zpl netbsd ;;
    */libmingwex.a\(*-strtok_r.o\) | */libgmon.a\(*) echo mingw-pd mingw-zpl berkeley ;;
    */gcrt*.o) echo mingw-pd mingw-zpl red-hat ;;
    */crt2.o | */libmingw32.a\(* | */libmingwex.a\(* | */libmsvcrt.a\(* | */libmoldname.a\(*) \
      echo mingw-pd mingw-zpl ;;
    # The import libraries of Windows' own DLLs, made from mingw-w64's lists of their exports.
    */lib[a-z0-9_]*.a\(lib[a-z0-9_]*[hst].o\) | */lib[a-z0-9_]*.a\(lib[a-z0-9_]*s[0-9]*.o\)) \
      echo mingw-pd mingw-zpl ;;
    *) echo unknown ;;
  esac
}

[ -f "$map" ] || { echo "no link map $map"; exit 1; }
[ -f "$licence" ] || { echo "no $licence"; exit 1; }
# The archive members the link took, and the object files it loaded, the program's own aside.
objects=$(
  {
    awk '/^Archive member included/ { on = 1; next } /^(Discarded input sections|Memory Configuration)/ { on = 0 }
         on && /^[^ ]+\.a\([^)]*\)/ { sub(/[ \t].*/, ""); print }' "$map"
    sed -n 's/^LOAD \(.*\.o\)$/\1/p' "$map"
  } | grep -v -e '/libzephron_[a-z]*\.a(' -e '^libzephron_[a-z]*\.a(' -e '^CMakeFiles/' | sort -u
)
[ -n "$objects" ] || { echo "$map names no object of the toolchain"; exit 1; }
fail=0 needed=
for object in $objects; do
  for notice in $(notices "$object"); do
    if [ "$notice" = unknown ]; then
      echo "$object: no rule knows its licence; look it up and add its notice"
      fail=1
    fi
    case " $needed " in *" $notice "*) ;; *) needed="$needed $notice" ;; esac
  done
done
for notice in $needed; do
  [ "$notice" = unknown ] && continue
  grep -q -F "$(marker "$notice")" "$licence" ||
    { echo "$licence lacks the notice '$notice' ($(marker "$notice"))"; fail=1; }
done
[ "$fail" = 0 ] && echo "$(echo "$objects" | wc -l) objects of the toolchain in the program;" \
  "LICENSE.TXT holds their notices:$needed"
exit "$fail"

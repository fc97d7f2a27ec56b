#!/bin/sh
# Runs a Windows program under wine's 64-bit loader, as the test emulator of the Windows build.
# The first wine program of a session starts the wine server and wine's own background
# programs, and those keep the descriptors of whoever started them: under ctest, the test's
# output pipe, so ctest would wait for them long after the test has ended. Here the server
# is started to stay (-p) and warmed up by one run of wine's own shell, both detached from
# the caller's descriptors; a server that already runs (exit status 2) is left as it is.
export WINEDEBUG=-all
# Wine makes Linux file names from Windows ones in the locale's character set: without a UTF-8
# locale (no LANG, as in a fresh root shell or a container) a name beyond ASCII cannot be
# made. Linux names are UTF-8 by custom, and C.UTF-8 comes with every glibc.
export LC_ALL=C.UTF-8
if wineserver -p </dev/null >/dev/null 2>&1; then
  /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
fi
exec /usr/lib/wine/wine64 "$@"

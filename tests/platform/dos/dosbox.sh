#!/bin/sh
# Runs a batch file in DOSBox with DIR as drive C: and the directory of the programs as
# drive D:, then ends DOSBox. Headless by default (SDL's dummy drivers); with --window, in a
# real window on $DISPLAY. A fixed speed, so that runs compare.
# usage: dosbox.sh [--window] DIR BATCH [SECONDS]
#   BATCH is a file in DIR; SECONDS (default 60) bounds the whole run.
set -eu
window=
if [ "${1:-}" = --window ]; then window=1; shift; fi
[ "$#" -ge 2 ] || { echo "usage: $0 [--window] DIR BATCH [SECONDS]" >&2; exit 2; }
dir=$(cd "$1" && pwd)
batch=$2
seconds=${3:-60}
programs=${ZEPHRON_DOS_PROGRAMS:?set ZEPHRON_DOS_PROGRAMS to the directory of ZEPHRON.EXE}
programs=$(cd "$programs" && pwd)
command -v dosbox >/dev/null || { echo "dosbox is not installed (apt-get install dosbox)" >&2; exit 77; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cat >"$home/dosbox.conf" <<CONF
[sdl]
fullscreen=false
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=0
[cpu]
core=normal
cputype=auto
cycles=fixed ${ZEPHRON_DOS_CYCLES:-20000}
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[dos]
xms=true
ems=true
umb=true
[autoexec]
mount c "$dir"
mount d "$programs"
c:
call $batch
exit
CONF
# DOSBox keeps its own settings under HOME; a fresh one leaves the caller's alone.
if [ -n "$window" ]; then
  HOME=$home SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    timeout "$seconds" dosbox -conf "$home/dosbox.conf" -noconsole -exit >/dev/null 2>&1
else
  HOME=$home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout "$seconds" dosbox -conf "$home/dosbox.conf" -noconsole -exit >/dev/null 2>&1
fi

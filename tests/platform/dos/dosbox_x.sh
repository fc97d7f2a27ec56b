#!/bin/sh
# Runs a batch file in DOSBox-X (dosbox-x/run.js) with DIR as drive C: and the .EXE files of the
# programs as drive D:, as dosbox.sh does in Debian's DOSBox, on the CPU and at the DOS version
# asked for.
# usage: dosbox_x.sh [--cpu TYPE] [--ver X.Y] DIR BATCH [SECONDS]
#        dosbox_x.sh --installed COMMAND...: runs COMMAND, with ZEPHRON_DOS_EMULATOR set to
#        this script, where the emulator is installed (exit code 77 where not, or 1 in CI)
#   ZEPHRON_DOSBOX_X: the directory tools/install_dosbox_x.sh installed the emulator into.
set -eu
installed=${ZEPHRON_DOSBOX_X:?set ZEPHRON_DOSBOX_X to the directory of the installed emulator}
if ! command -v node >/dev/null || [ ! -f "$installed/node_modules/emulators/dist/emulators.js" ]; then
  echo "DOSBox-X is not installed in $installed (tools/install_dosbox_x.sh)" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
if [ "${1:-}" = --installed ]; then
  shift
  ZEPHRON_DOS_EMULATOR=dosbox_x.sh exec "$@"
fi
options=
while [ "$#" -gt 0 ]; do
  case $1 in
    --cpu | --ver) options="$options $1 $2"; shift 2 ;;
    *) break ;;
  esac
done
[ "$#" -ge 2 ] || { echo "usage: $0 [--cpu TYPE] [--ver X.Y] DIR BATCH [SECONDS]" >&2; exit 2; }
seconds=${3:-60}
# The runner ends itself at its own limit; the outer one catches a run that never yields.
# shellcheck disable=SC2086
timeout "$((seconds + 15))" node "$(dirname "$0")/dosbox-x/run.js" $options --seconds "$seconds" "$1" "$2"

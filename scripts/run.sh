#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program on the simulated
# board (unless VOXTREL_LIBRARY_PATH names the folder of another board library).
#   scripts/run.sh [Scrivane|Quenmore|Pellotan]     (Scrivane by default)
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-Scrivane}"
case "$program" in
Scrivane | Quenmore | Pellotan) ;;
*) echo "run.sh: unknown program '$program' (Scrivane, Quenmore or Pellotan)" >&2; exit 2 ;;
esac

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target "$program"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display; run it from a desktop session (or set DISPLAY)." >&2
    exit 1
fi
if [ -n "${VOXTREL_LIBRARY_PATH:-}" ]; then
    export LD_LIBRARY_PATH="$VOXTREL_LIBRARY_PATH${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
exec "build/default/bin/$program"

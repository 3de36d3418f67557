#!/usr/bin/env bash
# Runs a Windows build's tests under wine:
#   wine-ctest.sh win64|win32 [CTEST ARGUMENTS...]
# in a wine prefix in the build folder, with one wine server kept running for
# the whole suite. Windows are shown on DISPLAY (scripts/test.sh runs this
# under a virtual X server).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
shift
export WINEPREFIX="$PWD/build/$preset/wine"
# One wine server for the suite, and a first program run before the tests:
# it makes the prefix and starts wine's own processes, which stay with the
# server. Both with their descriptors away from ctest's pipes, which wine's
# processes would otherwise hold open.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
cmake/wine-run.sh "$preset" "build/$preset/bin/voxtrel_probe.exe" </dev/null >/dev/null 2>&1 ||
    true
# A Qt program's start makes a window (its event dispatcher's), which starts
# wine's desktop process; started here, once, and not by two tests at once,
# one of which then found no desktop for its window and lost its output.
if [ -f "build/$preset/bin/scrivane-cli.exe" ]; then
    cmake/wine-run.sh "$preset" "build/$preset/bin/scrivane-cli.exe" --version </dev/null \
        >/dev/null 2>&1 || true
fi
ctest --preset "$preset" "$@"

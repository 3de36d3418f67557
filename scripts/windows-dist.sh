#!/usr/bin/env bash
# The folder a user copies to a Windows PC: the three programs, the log
# viewer and the logger's command-line companion, Qt's DLLs and its windows platform plugin
# and style, the MinGW-w64 run-time DLLs, the simulated board's Voxtrel.dll
# and a README.txt.
#   scripts/windows-dist.sh win64|win32
# Builds what is missing (Qt for Windows included, scripts/qt-mingw.sh) and
# writes build/dist/DaqTools-<version>-<win64|win32>/, made anew each time.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-}
case "$preset" in
win64 | win32) ;;
*) echo "windows-dist.sh: usage: windows-dist.sh win64|win32" >&2; exit 2 ;;
esac
scripts/deps.sh windows
scripts/qt-mingw.sh "$preset"
cmake --preset "$preset" -DDAQ_WITH_QT=ON >/dev/null
cmake --build --preset "$preset" --target Scrivane Quenmore Pellotan scrivane-cli scrivane-view Voxtrel \
    windows_runtime
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
dest=$PWD/build/dist/DaqTools-$version-$preset
rm -rf "$dest"
cmake --install "build/$preset" --prefix "$dest" >/dev/null
# Without their debugging sections: a third of the size.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "build/$preset/CMakeCache.txt")
find "$dest" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-debug {} +
echo "windows-dist.sh: $dest ($(du -sh "$dest" | cut -f1))"

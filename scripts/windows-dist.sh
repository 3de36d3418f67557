#!/usr/bin/env bash
# What a Windows user gets, per architecture, in build/dist:
#   DaqTools-<version>-<win64|win32>/      the folder: the programs
#       (cmake/Programs.cmake), Qt's DLLs and its windows platform plugin and
#       style, the MinGW-w64 run-time DLLs, the simulated board's Voxtrel.dll,
#       README.txt and licences\ (cmake/WindowsFolder.cmake)
#   DaqTools-<version>-<win64|win32>.zip   the folder in a zip
# each made anew:
#   scripts/windows-dist.sh win64|win32
# Builds what is missing (Qt for Windows included, scripts/qt-mingw.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-}
case "$preset" in
win64 | win32) ;;
*) echo "windows-dist.sh: usage: windows-dist.sh win64|win32" >&2; exit 2 ;;
esac
build=$PWD/build/$preset
scripts/deps.sh windows
scripts/qt-mingw.sh "$preset"
cmake --preset "$preset" -DDAQ_WITH_QT=ON >/dev/null
cmake --build --preset "$preset" --target windows_folder
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=DaqTools-$version-$preset
dist=$PWD/build/dist
folder=$dist/$name

rm -rf "$folder" "$dist/$name.zip"
cmake --install "$build" --prefix "$folder" >/dev/null
# Without their debugging sections: a third of the size.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
find "$folder" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-debug {} +
# Complete: it starts on a PC that has nothing else.
tests/windows/imports_test.sh "$folder" "$preset"
(cd "$dist" && cmake -E tar cf "$name.zip" --format=zip "$name")
size() { du -sh "$1" | cut -f1; }
echo "windows-dist.sh: $folder ($(size "$folder")), $name.zip ($(size "$dist/$name.zip"))"

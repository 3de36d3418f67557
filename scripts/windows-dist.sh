#!/usr/bin/env bash
# What a Windows user gets, per architecture, in build/dist:
#   DaqTools-<version>-<win64|win32>/            the folder: the programs
#       (cmake/Programs.cmake), Qt's DLLs and its windows platform plugin and
#       style, the MinGW-w64 run-time DLLs, the simulated board's Voxtrel.dll,
#       README.txt and licences\ (cmake/WindowsFolder.cmake)
#   DaqTools-<version>-<win64|win32>.zip         the folder in a zip
#   DaqTools-<version>-<win64|win32>-setup.exe   its installer (NSIS,
#       packaging/windows/installer.nsi)
# each made anew:
#   scripts/windows-dist.sh win64|win32
# Builds what is missing: Qt for Windows (scripts/qt-mingw.sh), HDF5 and
# libzip for the exports (scripts/export-libs.sh), then the programs.
#
#   scripts/windows-dist.sh win64|win32 --installer-target amd64-unicode
# makes only the installer again, from the folder made before, with another
# NSIS target, into build/dist/<target>/: an installer that a wine without
# its 32-bit part starts (the tests use it on machines that cannot run i386
# programs), quicker to make and a third larger; the one to ship is the
# 32-bit one above (scripts/windows-installer.sh makes both).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-}
target=
case "$preset:${2:-}:${3:-}" in
win64:: | win32::) ;;
win64:--installer-target:?* | win32:--installer-target:?*) target=$3 ;;
*)
    echo "windows-dist.sh: usage: windows-dist.sh win64|win32 [--installer-target TARGET]" >&2
    exit 2
    ;;
esac
build=$PWD/build/$preset
version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"; }

if [ -z "$target" ]; then
    scripts/deps.sh windows
    scripts/qt-mingw.sh "$preset"
    # Before the configuration, which looks for them.
    scripts/export-libs.sh "$preset"
    cmake --preset "$preset" -DDAQ_WITH_QT=ON >/dev/null
    cmake --build --preset "$preset" --target windows_folder
fi
name=DaqTools-$(version)-$preset
dist=$PWD/build/dist
folder=$dist/$name

if [ -z "$target" ]; then
    rm -rf "$folder" "$dist/$name.zip" "$dist/$name-setup.exe"
    cmake --install "$build" --prefix "$folder" >/dev/null
    # Without their debugging sections: a third of the size.
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
    find "$folder" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-debug {} +
    # Complete: it starts on a PC that has nothing else.
    tests/windows/imports_test.sh "$folder" "$preset"
    (cd "$dist" && cmake -E tar cf "$name.zip" --format=zip "$name")
fi
[ -d "$folder" ] || { echo "windows-dist.sh: $folder is missing: make it first" >&2; exit 1; }

setup=$dist/$name-setup.exe
test_target=()
if [ -n "$target" ]; then
    mkdir -p "$dist/$target"
    setup=$dist/$target/$name-setup.exe
    test_target=(--test "$target")
fi
scripts/windows-installer.sh "$preset" "$folder" "$build/windows" "$setup" "${test_target[@]}"
size() { du -sh "$1" | cut -f1; }
if [ -z "$target" ]; then
    echo "windows-dist.sh: $folder ($(size "$folder")), $name.zip ($(size "$dist/$name.zip"))," \
        "$name-setup.exe ($(size "$setup"))"
else
    echo "windows-dist.sh: $setup ($(size "$setup"), NSIS target $target)"
fi

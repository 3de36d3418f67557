#!/usr/bin/env bash
# The installer of a Windows folder (packaging/windows/installer.nsi):
#   scripts/windows-installer.sh win64|win32 FOLDER GENERATED SETUP.exe [--test TARGET]
# GENERATED holds programs.nsh (the product, its version and the Start-menu
# entries: cmake/WindowsFolder.cmake writes it into <build>/windows); the
# uninstaller's list of the folder's files, files.nsh, is written beside it.
# scripts/windows-dist.sh makes the installer to ship with it. --test makes it
# with another NSIS target and the quicker compression (a third larger), for
# the tests: amd64-unicode starts in a wine without its 32-bit part.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}:${5:-}:$#" in
win64::4 | win32::4 | win64:--test:6 | win32:--test:6) ;;
*)
    echo "windows-installer.sh: usage: windows-installer.sh win64|win32 FOLDER GENERATED" \
        "SETUP.exe [--test TARGET]" >&2
    exit 2
    ;;
esac
arch=$1
folder=$(cd "$2" && pwd)
generated=$3
setup=$4
[ -f "$generated/programs.nsh" ] ||
    { echo "windows-installer.sh: $generated/programs.nsh is missing" >&2; exit 1; }

# The uninstaller removes the folder's files, one by one.
{
    echo "; The folder's files and folders (made by scripts/windows-installer.sh)."
    echo '!macro DAQ_REMOVE_FILES'
    (cd "$folder" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|    Delete "$INSTDIR\\&"|'
    (cd "$folder" && find . -mindepth 1 -type d | sort -r) |
        sed 's|^\./||; s|/|\\|g; s|.*|    RMDir "$INSTDIR\\&"|'
    echo '!macroend'
} >"$generated/files.nsh"
if grep -q '\$[^I]\|".*".*"' "$generated/files.nsh"; then
    echo "windows-installer.sh: a file name in $folder holds \$ or \", which the installer" \
        "cannot take" >&2
    exit 1
fi

defines=()
[ $# = 6 ] && defines=("-DDAQ_TARGET=$6" -DDAQ_QUICK_COMPRESSION)
makensis -V2 -INPUTCHARSET UTF8 "-DDAQ_ARCH=$arch" "-DDAQ_FOLDER=$folder" \
    "-DDAQ_GENERATED=$generated" "-DDAQ_OUTPUT=$setup" "${defines[@]}" \
    packaging/windows/installer.nsi

#!/usr/bin/env bash
# A folder of Windows programs starts on a PC that has nothing else: every DLL
# that a program or DLL in it imports is in the folder or is one of the
# system's (those wine has stand for those). And the 32-bit programs and
# Voxtrel.dll take their exceptions through the GCC run-time's DLL, as Qt's
# DLLs do (cmake/mingw-w64-i686.cmake): each imports libgcc_s_dw2-1.dll.
#   imports_test.sh <folder> win64|win32
set -euo pipefail
folder=$1
arch=$2
case "$arch" in
win64) system=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows ;;
win32) system=/usr/lib/i386-linux-gnu/wine/i386-windows ;;
*) echo "imports_test.sh: unknown architecture '$arch'" >&2; exit 2 ;;
esac
[ -d "$system" ] || system=${system/i386-linux-gnu/x86_64-linux-gnu}
[ -d "$system" ] || { echo "imports_test.sh: no system DLLs of wine in $system" >&2; exit 2; }
failures=0
fail() {
    echo "imports_test.sh: $*" >&2
    failures=$((failures + 1))
}

lower() { tr '[:upper:]' '[:lower:]'; }
present=$(find "$folder" -iname '*.dll' -printf '%f\n' | lower | sort -u)
files=0
while IFS= read -r -d '' file; do
    files=$((files + 1))
    imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\tDLL Name: //p' | lower)
    for dll in $imports; do
        case "$dll" in
        api-ms-win-* | ext-ms-win-*) continue ;; # API sets: names the system resolves
        esac
        if ! grep -qxF "$dll" <<<"$present" && [ ! -f "$system/$dll" ]; then
            fail "${file#"$folder"/} needs $dll, which is neither in the folder nor the system's"
        fi
    done
    case "$arch:$(basename "$file" | lower)" in
    win32:*.exe | win32:voxtrel.dll)
        grep -qxF libgcc_s_dw2-1.dll <<<"$imports" ||
            fail "${file#"$folder"/} has a run-time of its own for its exceptions" \
                "(it does not import libgcc_s_dw2-1.dll)"
        ;;
    esac
done < <(find "$folder" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$files" -gt 0 ] || fail "no program in $folder"
exit $((failures != 0))

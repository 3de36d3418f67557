#!/usr/bin/env bash
# The installer as a user runs it, under wine, in a wine prefix of its own:
# installed silently into a chosen folder; the folder's files, the Start-menu
# entries and the entry in the list of installed programs in place; a program
# started from there; then uninstalled silently, after the user made a file in
# the folder: nothing is left but that file and its folder. Where wine runs
# 32-bit programs, also: the 64-bit installer refuses a 32-bit Windows and
# installs nothing.
#   tests/windows/installer_test.sh win64|win32
# after scripts/windows-dist.sh win64|win32.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${1:-}
case "$preset" in
win64 | win32) ;;
*) echo "installer_test.sh: usage: installer_test.sh win64|win32" >&2; exit 2 ;;
esac
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
name=DaqTools-$version-$preset
folder=build/dist/$name
setup=build/dist/$name-setup.exe
if [ ! -f "$setup" ]; then
    echo "installer_test.sh: $setup is missing: make it with scripts/windows-dist.sh $preset" >&2
    exit 2
fi

# The installer is a 32-bit program; wine runs those with its 32-bit part,
# an i386 program.
wine32=1
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || wine32=0
if [ "$wine32" = 0 ]; then
    if [ "$preset" = win32 ]; then
        echo "installer_test.sh: skipped: this kernel runs no i386 programs, and the 32-bit" \
            "installer and programs are such programs under wine"
        exit 77
    fi
    echo "installer_test.sh: this kernel runs no i386 programs: the test takes the same" \
        "installer made as a 64-bit program"
    scripts/windows-dist.sh win64 --installer-target amd64-unicode
    setup=build/dist/amd64-unicode/$name-setup.exe
fi

work=$(mktemp -d)
export WINEPREFIX=$work/wine
cleanup() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "installer_test.sh: $*" >&2
    failures=$((failures + 1))
}
run() { cmake/wine-run.sh win64 "$@"; }
drive=$WINEPREFIX/drive_c
snapshot() { (cd "$drive" && find . -path ./windows -prune -o -print | sort); }

echo "installer_test.sh: a wine prefix for the test"
run wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
snapshot >"$work/before"

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\DaqTools-'$preset
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/DaqTools"
if [ "$preset" = win32 ]; then
    key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\DaqTools-win32'
    menu="$menu (32-bit)"
fi
# (Wine quotes an argument that holds a blank, which /D= does not take.)
target='C:\Lab\DaqTools'
installed=$drive/Lab/DaqTools

echo "installer_test.sh: $(basename "$setup") /S /D=$target"
status=0
run "$setup" /S "/D=$target" || status=$?
/usr/lib/wine/wineserver -w
[ "$status" = 0 ] || fail "the installer ended with status $status"

# The folder's files, as they are in the folder, and the uninstaller.
diff -r "$folder" "$installed" | grep -v "^Only in $installed: Uninstall.exe\$" >"$work/diff" || true
[ -s "$work/diff" ] && fail "the installed files differ from the folder's: $(cat "$work/diff")"
[ -f "$installed/Uninstall.exe" ] || fail "no Uninstall.exe"

# A Start-menu entry for each window program, the README and the licences.
entries=$(sed -n 's/.*CreateShortCut "${FOLDER}\\\(.*\.lnk\)".*/\1/p' "build/$preset/windows/programs.nsh")
[ -n "$entries" ] || fail "programs.nsh names no Start-menu entry"
while IFS= read -r entry; do
    [ -f "$menu/$entry" ] || fail "no Start-menu entry $entry"
done <<<"$entries"$'\n'README.lnk$'\n'Licences.lnk

# The entry in the list of installed programs.
registered=$(run reg query "$key" 2>/dev/null | tr -d '\r') || fail "no $key"
for value in "DisplayName +REG_SZ +DaqTools $version \(${preset#win}-bit\)" \
    "DisplayVersion +REG_SZ +$version" "Publisher +REG_SZ +[^ ].*" \
    "DisplayIcon +REG_SZ +C:\\\\Lab\\\\DaqTools\\\\Scrivane.exe,0" \
    "UninstallString +REG_SZ +\"C:\\\\Lab\\\\DaqTools\\\\Uninstall.exe\"" \
    "QuietUninstallString +REG_SZ +\"C:\\\\Lab\\\\DaqTools\\\\Uninstall.exe\" /S" \
    "EstimatedSize +REG_DWORD +0x[0-9a-f]{4,}"; do
    grep -Eq "^ +$value\$" <<<"$registered" || fail "$key has no value like '$value'"
done

# A program started from there (one that needs no window).
answer=$(run "$target\\scrivane-cli.exe" --version | tr -d '\r') || true
[ "$answer" = "scrivane-cli $version" ] || fail "scrivane-cli.exe --version answered '$answer'"

echo "installer_test.sh: the user makes a file there, then Uninstall.exe /S"
echo "made by the user" >"$installed/my log.bin"
run "$target\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
# It goes on from a copy of itself and returns at once: wait for it.
/usr/lib/wine/wineserver -w
[ "$(ls -A "$installed")" = "my log.bin" ] || fail "left in the folder: $(ls -A "$installed")"
[ -e "$menu" ] && fail "the Start-menu folder is still there: $(ls -A "$menu")"
run reg query "$key" >/dev/null 2>&1 && fail "$key is still there"
snapshot >"$work/after"
# (The uninstaller ran from a copy of itself in the user's temporary folder:
# the copy is gone, its empty folder stays there, as after any NSIS
# uninstaller.)
diff "$work/before" "$work/after" | grep '^[<>]' |
    grep -vxF -e '> ./Lab' -e '> ./Lab/DaqTools' -e '> ./Lab/DaqTools/my log.bin' |
    grep -vx '> ./users/[^/]*/Temp/~nsu[0-9A-Za-z]*\.tmp' >"$work/left" || true
[ -s "$work/left" ] && fail "the install and uninstall changed more: $(cat "$work/left")"

if [ "$preset" = win64 ] && [ "$wine32" = 1 ]; then
    echo "installer_test.sh: the 64-bit installer on a 32-bit Windows"
    export WINEPREFIX=$work/wine32
    WINEARCH=win32 cmake/wine-run.sh win32 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    status=0
    WINEARCH=win32 cmake/wine-run.sh win32 "$setup" /S "/D=$target" || status=$?
    /usr/lib/wine/wineserver -w
    [ "$status" = 2 ] || fail "on a 32-bit Windows the 64-bit installer ended with status $status"
    [ -e "$WINEPREFIX/drive_c/Lab/DaqTools" ] && fail "on a 32-bit Windows it installed"
fi

if [ "$failures" = 0 ]; then
    echo "installer_test.sh: $(basename "$setup"): passed"
fi
exit $((failures != 0))

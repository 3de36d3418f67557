#!/usr/bin/env bash
# The installer as a user runs it, under wine, in a wine prefix of its own:
# - installed silently into a chosen folder; the folder's files, the
#   Start-menu entries, the log viewer under "Open with" and the entry in the
#   list of installed programs in place; a program started from there; then
#   uninstalled silently, after the user made a file in the folder: nothing
#   is left but that file and its folder;
# - an upgrade: an older version (the same folder with another version
#   number and files only it has, in an installer made here from the same
#   script) installed into another folder, then this one installed without a
#   folder given: it goes into the older one's folder, which then holds this
#   version's files and the user's, nothing only the older one had, and the
#   Start-menu entries stay;
# - with one of the programs running from there, the installer and the
#   uninstaller refuse with one line and status 2, and change nothing.
# Where wine runs 32-bit programs, also: the 64-bit installer refuses a
# 32-bit Windows and installs nothing.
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
program_pid=
cleanup() {
    [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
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
# The registry as the programs of the architecture see it.
reg_of_arch() { cmake/wine-run.sh "$preset" reg "$@"; }
drive=$WINEPREFIX/drive_c
snapshot() { (cd "$drive" && find . -path ./windows -prune -o -print | sort); }
# Each file of a folder with its checksum.
contents() { (cd "$1" && find . -type f -exec md5sum {} + | sort -k2); }
# An installer or uninstaller run to its end: its status in $status, its
# standard error in $work/err. Then wine's processes have ended too (not
# while a program of the test runs, which would be waited for).
install() {
    status=0
    run "$@" 2>"$work/err" || status=$?
    [ -n "$program_pid" ] || /usr/lib/wine/wineserver -w
}

echo "installer_test.sh: a wine prefix for the test"
run wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
snapshot >"$work/before"
# A key's default value ("" when it has none, or there is no such key).
default_of() {
    { reg_of_arch query "$1" /ve 2>/dev/null || true; } | tr -d '\r' |
        sed -n 's/^ *(Default) *REG_[A-Z_]* *//p' | grep -vxF '(value not set)' || true
}
bin_type_before=$(default_of 'HKLM\Software\Classes\.bin')
csv_type_before=$(default_of 'HKLM\Software\Classes\.csv')

# The older version, made first (makensis runs while wine's processes settle).
nsis_target=x86-unicode
[ "$wine32" = 1 ] || nsis_target=amd64-unicode
older_version=0.0.9
older=$work/older/DaqTools-$older_version-$preset
mkdir -p "$work/older/generated"
cp -r "$folder" "$older"
echo "only in $older_version" >"$older/Only-in-$older_version.dll"
mkdir "$older/imageformats"
echo "only in $older_version" >"$older/imageformats/qold.dll"
sed -e "s/^!define DAQ_VERSION .*/!define DAQ_VERSION \"$older_version\"/" \
    -e "s/^!define DAQ_VERSION_NUMBERS .*/!define DAQ_VERSION_NUMBERS \"$older_version.0\"/" \
    "build/$preset/windows/programs.nsh" >"$work/older/generated/programs.nsh"
scripts/windows-installer.sh "$preset" "$older" "$work/older/generated" "$work/older/DaqTools-$older_version-$preset-setup.exe" \
    --test "$nsis_target"

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\DaqTools-'$preset
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/DaqTools"
default_folder="$drive/Program Files/DaqTools"
if [ "$preset" = win32 ]; then
    key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\DaqTools-win32'
    menu="$menu (32-bit)"
    default_folder="$drive/Program Files (x86)/DaqTools"
fi
viewer_type='HKLM\Software\Classes\DaqTools.scrivaneview.'$preset
# (Wine quotes an argument that holds a blank, which /D= does not take.)
target='C:\Lab\DaqTools'
installed=$drive/Lab/DaqTools

# The installed programs, as the folder has them, in $1 (its Windows name
# in $2), registered as version $3.
check_installed() {
    local installed=$1 windows=$2 version=$3
    # The folder's files, as they are in the folder, and the uninstaller.
    diff -r "$folder" "$installed" |
        grep -vxF -e "Only in $installed: Uninstall.exe" -e "Only in $installed: my log.bin" \
            >"$work/diff" || true
    [ -s "$work/diff" ] && fail "the installed files differ from the folder's: $(cat "$work/diff")"
    [ -f "$installed/Uninstall.exe" ] || fail "no Uninstall.exe"

    # A Start-menu entry for each window program, the README and the licences.
    entries=$(sed -n 's/.*CreateShortCut "${FOLDER}\\\(.*\.lnk\)".*/\1/p' "build/$preset/windows/programs.nsh")
    [ -n "$entries" ] || fail "programs.nsh names no Start-menu entry"
    while IFS= read -r entry; do
        [ -f "$menu/$entry" ] || fail "no Start-menu entry $entry"
    done <<<"$entries"$'\n'README.lnk$'\n'Licences.lnk

    # The entry in the list of installed programs.
    local in=${windows//\\/\\\\}
    registered=$(run reg query "$key" 2>/dev/null | tr -d '\r') || fail "no $key"
    for value in "DisplayName +REG_SZ +DaqTools $version \(${preset#win}-bit\)" \
        "DisplayVersion +REG_SZ +$version" "Publisher +REG_SZ +[^ ].*" \
        "DisplayIcon +REG_SZ +$in\\\\Scrivane.exe,0" "InstallLocation +REG_SZ +$in" \
        "UninstallString +REG_SZ +\"$in\\\\Uninstall.exe\"" \
        "QuietUninstallString +REG_SZ +\"$in\\\\Uninstall.exe\" /S" \
        "EstimatedSize +REG_DWORD +0x[0-9a-f]{4,}"; do
        grep -Eq "^ +$value\$" <<<"$registered" || fail "$key has no value like '$value'"
    done

    # The log viewer under "Open with" for logs, not their default program.
    command=$(reg_of_arch query "$viewer_type\\shell\\open\\command" /ve 2>/dev/null | tr -d '\r') ||
        fail "no $viewer_type"
    grep -qF "\"$windows\\scrivane-view.exe\" \"%1\"" <<<"$command" ||
        fail "$viewer_type does not start the viewer of $windows with the file: $command"
    for ending in .bin .csv; do
        reg_of_arch query "HKLM\\Software\\Classes\\$ending\\OpenWithProgids" \
            /v "DaqTools.scrivaneview.$preset" >/dev/null 2>&1 ||
            fail "the viewer is not offered for $ending files"
    done
    [ "$(default_of 'HKLM\Software\Classes\.bin')" = "$bin_type_before" ] &&
        [ "$(default_of 'HKLM\Software\Classes\.csv')" = "$csv_type_before" ] ||
        fail "the default program of .bin or .csv files changed"
    return 0
}
# After an uninstall: nothing of it registered.
check_uninstalled() {
    [ -e "$menu" ] && fail "the Start-menu folder is still there: $(ls -A "$menu")"
    run reg query "$key" >/dev/null 2>&1 && fail "$key is still there"
    reg_of_arch query "$viewer_type" >/dev/null 2>&1 && fail "$viewer_type is still there"
    for ending in .bin .csv; do
        reg_of_arch query "HKLM\\Software\\Classes\\$ending\\OpenWithProgids" \
            /v "DaqTools.scrivaneview.$preset" >/dev/null 2>&1 &&
            fail "the viewer is still offered for $ending files"
    done
    return 0
}

echo "installer_test.sh: $(basename "$setup") /S /D=$target"
install "$setup" /S "/D=$target"
[ "$status" = 0 ] || fail "the installer ended with status $status"
check_installed "$installed" "$target" "$version"

# A program started from there (one that needs no window).
answer=$(run "$target\\scrivane-cli.exe" --version | tr -d '\r') || true
[ "$answer" = "scrivane-cli $version" ] || fail "scrivane-cli.exe --version answered '$answer'"

echo "installer_test.sh: the user makes a file there, then Uninstall.exe /S"
echo "made by the user" >"$installed/my log.bin"
run "$target\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
# It goes on from a copy of itself and returns at once: wait for it.
/usr/lib/wine/wineserver -w
[ "$(ls -A "$installed")" = "my log.bin" ] || fail "left in the folder: $(ls -A "$installed")"
check_uninstalled

older_target='C:\Old\DaqTools'
upgraded=$drive/Old/DaqTools
echo "installer_test.sh: version $older_version into $older_target, then $(basename "$setup") /S"
install "$work/older/DaqTools-$older_version-$preset-setup.exe" /S "/D=$older_target"
[ "$status" = 0 ] || fail "the older version's installer ended with status $status"
[ -f "$upgraded/Only-in-$older_version.dll" ] || fail "the older version is not installed"
echo "made by the user" >"$upgraded/my log.bin"
install "$setup" /S
[ "$status" = 0 ] || fail "the installer over the older version ended with status $status"
[ -e "$default_folder" ] && fail "it installed into $default_folder too"
# Its files only, the user's file, and the older one's uninstaller gone
# with them (the diff names any other).
check_installed "$upgraded" "$older_target" "$version"
[ -f "$upgraded/my log.bin" ] || fail "the user's file is gone"

echo "installer_test.sh: scrivane-cli.exe running from there, $(basename "$setup") /S and" \
    "Uninstall.exe /S"
mkdir -p "$drive/runs"
# (Not through run: $! is then the program's own process.)
cmake/wine-run.sh win64 "$older_target\\scrivane-cli.exe" record --format raw --channels 2 \
    --rate 1000 --seconds 600 --folder 'C:\runs' >/dev/null 2>&1 &
program_pid=$!
disown "$program_pid" # (no word from the shell when it is ended)
for _ in $(seq 120); do
    compgen -G "$drive/runs/*.bin" >/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.5
done
compgen -G "$drive/runs/*.bin" >/dev/null || fail "scrivane-cli.exe record did not start a log"
contents "$upgraded" >"$work/running-before"
refusal="DaqTools $version is not installed: scrivane-cli.exe is running from $older_target. Close it, then try again."
install "$setup" /S
[ "$status" = 2 ] || fail "with a program running the installer ended with status $status"
[ "$(tr -d '\r' <"$work/err")" = "$refusal" ] || fail "the installer said '$(cat "$work/err")'"
# In its place (_?=), as the new installer runs an older one: its status.
install "$older_target\\Uninstall.exe" /S "_?=$older_target"
[ "$status" = 2 ] || fail "with a program running the uninstaller ended with status $status"
[ "$(tr -d '\r' <"$work/err")" = "${refusal/installed/removed}" ] ||
    fail "the uninstaller said '$(cat "$work/err")'"
contents "$upgraded" >"$work/running-after"
cmp -s "$work/running-before" "$work/running-after" ||
    fail "with a program running the folder changed: $(diff "$work/running-before" "$work/running-after")"
run reg query "$key" >/dev/null 2>&1 || fail "with a program running $key went"
kill -KILL "$program_pid"
while kill -0 "$program_pid" 2>/dev/null; do sleep 0.1; done
program_pid=
/usr/lib/wine/wineserver -w

echo "installer_test.sh: Uninstall.exe /S of the upgraded install"
run "$older_target\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
/usr/lib/wine/wineserver -w
[ "$(ls -A "$upgraded")" = "my log.bin" ] || fail "left in the folder: $(ls -A "$upgraded")"
check_uninstalled

snapshot >"$work/after"
# (The uninstaller ran from a copy of itself in the user's temporary folder:
# the copy is gone, its empty folder stays there, as after any NSIS
# uninstaller.)
diff "$work/before" "$work/after" | grep '^[<>]' |
    grep -vxF -e '> ./Lab' -e '> ./Lab/DaqTools' -e '> ./Lab/DaqTools/my log.bin' \
        -e '> ./Old' -e '> ./Old/DaqTools' -e '> ./Old/DaqTools/my log.bin' -e '> ./runs' |
    grep -vx -e '> ./users/[^/]*/Temp/~nsu[0-9A-Za-z]*\.tmp' -e '> ./runs/.*\.bin' \
        >"$work/left" || true
[ -s "$work/left" ] && fail "the installs and uninstalls changed more: $(cat "$work/left")"

if [ "$preset" = win64 ] && [ "$wine32" = 1 ]; then
    echo "installer_test.sh: the 64-bit installer on a 32-bit Windows"
    export WINEPREFIX=$work/wine32
    WINEARCH=win32 cmake/wine-run.sh win32 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    status=0
    WINEARCH=win32 cmake/wine-run.sh win32 "$setup" /S "/D=$target" 2>"$work/err" || status=$?
    /usr/lib/wine/wineserver -w
    [ "$status" = 2 ] || fail "on a 32-bit Windows the 64-bit installer ended with status $status"
    [ "$(tr -d '\r' <"$work/err")" = "These are the 64-bit programs, and this Windows is 32-bit:\
 install DaqTools-$version-win32-setup.exe instead." ] || fail "it said '$(cat "$work/err")'"
    [ -e "$WINEPREFIX/drive_c/Lab/DaqTools" ] && fail "on a 32-bit Windows it installed"
fi

if [ "$failures" = 0 ]; then
    echo "installer_test.sh: $(basename "$setup"): passed"
fi
exit $((failures != 0))

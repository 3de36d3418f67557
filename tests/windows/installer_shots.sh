#!/usr/bin/env bash
# Pictures of the installer's and the uninstaller's pages, for a person to
# look at: the installer under wine on a virtual X server, in a wine prefix
# of its own, walked through with Enter, each page shot; then run again over
# that install while one of its programs runs, to its question to close the
# program, answered with Cancel.
#   xvfb-run -a -s "-screen 0 800x600x24" tests/windows/installer_shots.sh SETUP.exe FOLDER
# SETUP.exe must be one that wine starts here (on a kernel that runs no i386
# programs: build/dist/amd64-unicode/..., from scripts/windows-dist.sh win64
# --installer-target amd64-unicode). Needs xdotool and ImageMagick
# (scripts/deps.sh x11).
set -euo pipefail
setup=$(realpath "$1")
out=$(realpath "$2")
cd "$(dirname "$0")/../.."
mkdir -p "$out"
work=$(mktemp -d)
export WINEPREFIX=$work/wine
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
run() { cmake/wine-run.sh win64 "$@"; }
run wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w

# Shoots the screen once the window titled $1 shows, then presses Enter.
page() {
    local title=$1 name=$2 settle=${3:-3}
    timeout 120 xdotool search --sync --onlyvisible --name "$title" >/dev/null
    sleep "$settle"
    import -window root "$out/$name.png"
    xdotool key Return
}
run "$setup" &
page 'Setup' 1-welcome
page 'Setup' 2-licences
page 'Setup' 3-folder
# Installing, then the last page by itself.
page 'Setup' 4-finish 15
wait

# Under Program Files (or its 32-bit folder).
folder=$(find "$WINEPREFIX/drive_c/Program Files"* -name scrivane-cli.exe | head -1)
folder=$(run winepath -w "$(dirname "$folder")" | tr -d '\r')
# (Not through run: $! is then the program's own process.)
cmake/wine-run.sh win64 "$folder\\scrivane-cli.exe" record --format raw --channels 2 --rate 1000 \
    --seconds 600 --folder 'C:\users\Public' >/dev/null 2>&1 &
program=$!
run "$setup" &
again=$!
page 'Setup' 5-again-welcome
page 'Setup' 6-again-licences
page 'Setup' 7-again-folder
sleep 5
import -window root "$out/8-again-program-running.png"
xdotool key Escape
wait "$again" || true
kill -KILL "$program"
wait "$program" 2>/dev/null || true

run "$folder\\Uninstall.exe"
page 'Uninstall' 9-uninstall
page 'Uninstall' 10-uninstalled 10
/usr/lib/wine/wineserver -w
ls "$out"

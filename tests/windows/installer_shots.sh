#!/usr/bin/env bash
# Pictures of the installer's and the uninstaller's pages, for a person to
# look at: the installer under wine on a virtual X server, in a wine prefix
# of its own, walked through with Enter, each page shot.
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
page 'Setup' 2-folder
# Installing, then the last page by itself.
page 'Setup' 3-finish 15
wait
run 'C:\Program Files\DaqTools\Uninstall.exe'
page 'Uninstall' 4-uninstall
page 'Uninstall' 5-uninstalled 10
/usr/lib/wine/wineserver -w
ls "$out"

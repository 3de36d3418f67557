#!/usr/bin/env bash
# CPU cost of Quenmore's polling: runs the program under a virtual X server on
# the simulated board, measures the process's CPU time per second of wall
# time while stopped (idle) and while polling (Go pressed), and prints both.
#
#   benchmarks/quenmore/cpu_while_polling.sh [build-dir] [seconds]
#
# Needs Xvfb and xdotool (scripts/deps.sh x11). A screenshot of the window at
# the end of polling goes to $QUENMORE_SHOT when that is set.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
seconds=${2:-10}
program=$build/bin/Quenmore
[ -x "$program" ] || { echo "no program at $program (build the Quenmore target)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

QT_QPA_PLATFORM=xcb "$program" 2>/dev/null &
app_pid=$!
wid=$(timeout 20 xdotool search --sync --name '^Quenmore$' | head -1)

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; } # utime + stime
now() { date +%s.%N; }

# CPU seconds per wall second over the given time.
measure() {
    local c0 c1 t0 t1
    c0=$(cpu_ticks); t0=$(now)
    sleep "$1"
    c1=$(cpu_ticks); t1=$(now)
    awk -v c="$((c1 - c0))" -v hz="$ticks_per_second" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.4f", (c / hz) / (t1 - t0) }'
}

sleep 1 # let start-up settle
idle=$(measure "$seconds")

# Go: left 8, top 8 in the 72-pixel button panel at the bottom of the
# 240-pixel client area; press it in its middle.
xdotool mousemove --window "$wid" 64 188 click 1
sleep 0.5
polling=$(measure "$seconds")

if [ -n "${QUENMORE_SHOT:-}" ]; then
    import -window "$wid" "$QUENMORE_SHOT"
fi

echo "Quenmore CPU time per wall second, ${seconds} s each (1.0 = one core busy):"
echo "  stopped: $idle"
echo "  polling: $polling"
awk -v p="$polling" 'BEGIN { printf "  polling: %.2f%% of one core\n", p * 100 }'

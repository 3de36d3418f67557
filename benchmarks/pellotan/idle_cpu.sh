#!/usr/bin/env bash
# CPU cost of Pellotan's 1 ms read timer while nobody touches the window:
# starts the program on a virtual X server (or Qt's offscreen platform),
# lets it settle, then reads its CPU time from /proc/<pid>/stat over a span of
# wall time and prints the share of one core, with the wake-ups per second
# (voluntary context switches) as a measure of the tick rate.
#   benchmarks/pellotan/idle_cpu.sh [build-dir] [seconds] [--offscreen]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
seconds="${2:-10}"
platform="${3:-}"
program="$build/bin/Pellotan"
[ -x "$program" ] || { echo "idle_cpu.sh: $program not built" >&2; exit 2; }

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ "$platform" = "--offscreen" ]; then
    export QT_QPA_PLATFORM=offscreen
else
    command -v Xvfb >/dev/null || { echo "idle_cpu.sh: Xvfb missing (scripts/deps.sh x11)" >&2; exit 2; }
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$displayfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$displayfile")"
    rm -f "$displayfile"
    unset QT_QPA_PLATFORM
fi

"$program" 2>/dev/null &
pid=$!
pids+=("$pid")
sleep 2 # start-up and first drawing are not idle time

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status"; }
now() { date +%s.%N; }

cpu0=$(cpu); sw0=$(switches); t0=$(now)
sleep "$seconds"
cpu1=$(cpu); sw1=$(switches); t1=$(now)

awk -v c0="$cpu0" -v c1="$cpu1" -v s0="$sw0" -v s1="$sw1" -v t0="$t0" -v t1="$t1" \
    -v hz="$ticks" -v qpa="${QT_QPA_PLATFORM:-xcb}" 'BEGIN {
    wall = t1 - t0
    printf "Pellotan idle (%s): %.2f%% of one core over %.1f s, %.0f wake-ups per second\n",
           qpa, 100 * (c1 - c0) / hz / wall, wall, (s1 - s0) / wall
}'

#!/usr/bin/env bash
# CPU cost of Pellotan's 1 ms read timer while nobody touches the window.
# Starts the program on a virtual X server (or Qt's offscreen platform) on the
# simulated board, lets it settle, then reads its CPU time over a span of wall
# time and prints the share of one core: from the scheduler's run time in
# nanoseconds (/proc/<pid>/task/*/schedstat), and from the clock-tick counts of
# /proc/<pid>/stat, which sample a process that wakes every millisecond
# coarsely and read high or low by a percent. The wake-ups per second
# (voluntary context switches) show the tick rate.
# When built, pellotan_timer_floor (a bare window with a 1 ms timer that does
# nothing) is measured the same way: the platform's own cost of such a timer.
#   benchmarks/pellotan/idle_cpu.sh [build-dir] [seconds] [--offscreen]
# Needs Xvfb unless --offscreen (scripts/deps.sh x11).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
seconds="${2:-10}"
platform="${3:-}"
[ -x "$build/bin/Pellotan" ] || { echo "idle_cpu.sh: $build/bin/Pellotan not built" >&2; exit 2; }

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
    export QT_QPA_PLATFORM=xcb
fi

ticks=$(getconf CLK_TCK)
now() { date +%s.%N; }

# CPU time of every thread of a process: scheduler nanoseconds, stat ticks.
runtime() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {print ns}'; }
stat_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wakeups() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/status"; }

# measure <label> <program>: runs it, measures the span, ends it.
measure() {
    "$2" 2>/dev/null &
    local pid=$!
    pids+=("$pid")
    sleep 2 # start-up and first drawing are not idle time
    local ns0 st0 sw0 t0 ns1 st1 sw1 t1
    ns0=$(runtime "$pid"); st0=$(stat_ticks "$pid"); sw0=$(wakeups "$pid"); t0=$(now)
    sleep "$seconds"
    ns1=$(runtime "$pid"); st1=$(stat_ticks "$pid"); sw1=$(wakeups "$pid"); t1=$(now)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v n0="$ns0" -v n1="$ns1" -v c0="$st0" -v c1="$st1" -v s0="$sw0" -v s1="$sw1" \
        -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v label="$1" -v qpa="$QT_QPA_PLATFORM" 'BEGIN {
        wall = t1 - t0
        printf "%-28s %5.2f%% of one core (stat ticks: %.2f%%) over %.1f s, %4.0f wake-ups/s\n",
               label " (" qpa "):", 100 * (n1 - n0) / 1e9 / wall, 100 * (c1 - c0) / hz / wall,
               wall, (s1 - s0) / wall
    }'
}

measure "Pellotan idle" "$build/bin/Pellotan"
if [ -x "$build/bin/pellotan_timer_floor" ]; then
    measure "bare 1 ms timer" "$build/bin/pellotan_timer_floor"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

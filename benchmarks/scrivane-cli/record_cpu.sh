#!/usr/bin/env bash
# record's CPU cost at the default settings (62500 Hz per channel, 16
# channels, all-channel CSV) and in the raw format: the CPU time of each of
# its threads per second of run, measured while the run goes on, beside the
# simulated board's DMA engine thread, which stands in for the hardware and is
# not record's own.
#
#   benchmarks/scrivane-cli/record_cpu.sh [seconds]
# Default 10 s per format. Needs the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
seconds="${1:-10}"
[ -x "$bin/scrivane-cli" ] || { echo "record_cpu.sh: build first" >&2; exit 2; }
[ "$seconds" -ge 4 ] || { echo "record_cpu.sh: give 4 seconds or more" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name<TAB>ns on the CPU, for every thread of a process (schedstat: ns).
threads() {
    for task in /proc/"$1"/task/*; do
        printf '%s\t%s\n' "$(cat "$task/comm")" "$(cut -d' ' -f1 "$task/schedstat")"
    done 2>/dev/null
}

measure() { # <format>
    local format=$1
    local launched
    launched=$(date +%s.%N)
    "$bin/scrivane-cli" record --format "$format" --seconds "$seconds" --folder "$work" \
        >/dev/null 2>"$work/err" &
    local pid=$!
    # From once the run's threads are there and a second into the run (a
    # loaded machine may take a while to start it) to 1 s before its end.
    for _ in $(seq 100); do
        cat /proc/"$pid"/task/*/comm 2>/dev/null | grep -q '^Log writer$' && break
        sleep 0.1
    done
    sleep 1
    threads "$pid" >"$work/first"
    local start
    start=$(date +%s.%N)
    # The run ends $seconds after it started, which was after the launch.
    sleep "$(echo "$launched + $seconds - 1 - $start" | bc -l)"
    threads "$pid" >"$work/last"
    local wall
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    wait "$pid" || { echo "record_cpu.sh: record failed:" >&2; cat "$work/err" >&2; exit 1; }
    rm -f "$work"/*.csv "$work"/*.bin

    echo "== $format: a $seconds s run, measured over $(printf %.1f "$wall") s of it"
    join -t $'\t' <(sort "$work/first") <(sort "$work/last") |
        awk -F'\t' -v wall="$wall" '
            { share = ($3 - $2) / 1e9 / wall * 100
              printf "  %-14s %6.2f %% of a CPU\n", $1, share
              if ($1 == "DMA engine") board += share; else own += share }
            END { printf "  %-14s %6.2f %% of a CPU, without the simulated board (%.2f %%)\n", "record in all", own, board }'
}

measure all
measure raw

#!/usr/bin/env bash
# record at 8 million samples a second (16 channels at 500 kHz, raw) while
# busy loops keep every core of the machine busy: does the acquisition
# thread keep the board's transfers going, or does the board overrun
# ("Worker thread exiting with 1117.")? Prints the run's lines, how it ended,
# what it logged, and what else was running when it started.
#
#   benchmarks/scrivane-cli/record_loaded.sh [seconds] [folder] [check] [trace]
# Default 600 s, in a temporary folder (the log, about 32 MB a second, is
# deleted at the end); "check" also checks the log word by word against the
# pattern source (scrivane-cli check --pattern) before deleting it; "trace"
# records the scheduler's switches meanwhile (perf sched record, root only)
# and lists each time the acquisition thread waited more than 5 ms for its
# processor once it could run, with the task that had the processor. Needs
# the default build. The acquisition thread runs at a real-time priority where
# the user may have one (README: "Time-critical priority").
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$PWD/build/default/bin
seconds="${1:-600}"
folder="${2:-}"
check="${3:-}"
trace="${4:-}"
[ -x "$bin/scrivane-cli" ] || { echo "record_loaded.sh: build first" >&2; exit 2; }
if [ -n "$folder" ]; then
    work=$(mktemp -d "$folder/record_loaded.XXXXXX")
else
    work=$(mktemp -d)
fi
loops=()
cleanup() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

cores=$(nproc)
echo "== before the run: load average $(cut -d' ' -f1-3 /proc/loadavg), $cores cores; the busiest processes:"
top -b -n 1 -o %CPU | sed -n '7,13p'
for _ in $(seq "$cores"); do
    bash -c 'while :; do :; done' &
    loops+=($!)
done

echo "== record: 16 channels at 500000 Hz (8 M samples/s), raw, $seconds s, $cores busy loops"
record=("$bin/scrivane-cli" record --format raw --rate 500000 --seconds "$seconds" --folder "$work")
if [ "$trace" = trace ]; then
    command -v perf >/dev/null || { echo "record_loaded.sh: trace needs perf (linux-perf)" >&2; exit 2; }
    record=(perf sched record -o "$work/sched.data" -- "${record[@]}")
fi
start=$(date +%s)
status=0
VOXTREL_SIM='ch=pattern' "${record[@]}" >"$work/out" 2>"$work/err" || status=$?
elapsed=$(($(date +%s) - start))
for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
loops=()

grep -v '^\[ perf record' "$work/err" | sed 's/^/  /' || true
overruns=$(grep -c '^Worker thread exiting with 1117\.$' "$work/err" || true)
log=$(find "$work" -name '*Raw.bin' | head -n 1)
size=$( [ -n "$log" ] && stat -c %s "$log" || echo 0)
echo "== exit status $status after $elapsed s; overruns: $overruns"
echo "   logged: $(cat "$work/out")"
echo "   $((size / 1000000)) MB, $(echo "scale=2; $size / 4 / $elapsed / 1000000" | bc) M samples/s"
echo "   load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$check" = check ] && [ -n "$log" ]; then
    echo "== check --pattern"
    "$bin/scrivane-cli" check --buffer-size 30720 --pattern "$log" | grep -E '^(Size|Breaks|Pattern|Result)'
fi
if [ "$trace" = trace ]; then
    echo "== the acquisition thread's waits for its processor over 5 ms (time, processor, the task that had it and for how long ==> the thread's wait, delay, run in ms)"
    perf sched timehist -i "$work/sched.data" 2>/dev/null |
        awk 'NF >= 6 && $1 ~ /^[0-9.]+$/ {
            task = $3
            for (i = 4; i <= NF - 3; ++i) task = task " " $i
            if (task ~ /^Acquisition/ && $(NF - 1) + 0 > 5)
                print "  " prev[$2] " ==> " $(NF - 2), $(NF - 1), $NF
            prev[$2] = $1 " " $2 " " task " " $NF
        }'
fi

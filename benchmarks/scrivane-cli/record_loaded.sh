#!/usr/bin/env bash
# record at 8 million samples a second (16 channels at 500 kHz, raw) while
# busy loops keep every core of the machine busy: does the acquisition
# thread keep the board's transfers going, or does the board overrun
# ("Worker thread exiting with 1117.")? Prints the run's lines, how it ended,
# what it logged, and what else was running when it started.
#
#   benchmarks/scrivane-cli/record_loaded.sh [seconds] [folder] [check]
# Default 600 s, in a temporary folder (the log, about 32 MB a second, is
# deleted at the end); "check" also checks the log word by word against the
# pattern source (scrivane-cli check --pattern) before deleting it. Needs the
# default build. The acquisition thread runs at a real-time priority where
# the user may have one (README: "Time-critical priority").
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$PWD/build/default/bin
seconds="${1:-600}"
folder="${2:-}"
check="${3:-}"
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
start=$(date +%s)
status=0
VOXTREL_SIM='ch=pattern' "$bin/scrivane-cli" record --format raw --rate 500000 \
    --seconds "$seconds" --folder "$work" >"$work/out" 2>"$work/err" || status=$?
elapsed=$(($(date +%s) - start))
for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
loops=()

sed 's/^/  /' "$work/err"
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

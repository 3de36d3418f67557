#!/usr/bin/env bash
# The scan reader's speed beside NumPy's, printed side by side in one run,
# on a raw log made by the project's log maker (make_bench_logs, 16
# channels, 30720-byte buffers), in the page cache, on two processors
# (taskset -c 0,1):
#   1. cat LOG > /dev/null: what reading the file takes;
#   2. NumPy: np.fromfile(LOG, uint32) & 0xFFFF as int16, the columns put in
#      channel order: what a script reads a raw log with by hand;
#   3. the scan reader (logread_scan_bench): every scan's counts in channel
#      order and its flags, each word taken as every reader of a log takes
#      it, on both processors and on one. Goal: faster than NumPy.
# The reads are timed inside the programs (Python's start and import of
# NumPy left out); the runs take turns three times and the best counts.
#
#   benchmarks/logread/scan_speed.sh [folder] [megabytes of raw log]
# Default: a temporary folder under build/, 1000 MB; a log made there
# before is used again. Needs the default build and /usr/bin/python3 with
# NumPy.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-}"
megabytes="${2:-1000}"
for program in make_bench_logs logread_scan_bench; do
    [ -x "$bin/$program" ] ||
        { echo "scan_speed.sh: build first (cmake --build --preset default)" >&2; exit 2; }
done
/usr/bin/python3 -c "import numpy" 2>/dev/null ||
    { echo "scan_speed.sh: /usr/bin/python3 has no NumPy (scripts/deps.sh)" >&2; exit 2; }
if [ -z "$folder" ]; then
    mkdir -p build
    folder=$(mktemp -d build/scan-speed.XXXXXX)
    trap 'rm -rf "$folder"' EXIT
fi
log="$folder/bench 62500 Hz @ 1 Raw.bin"
if [ ! -f "$log" ]; then
    echo "Making a raw log of $megabytes MB in $folder"
    "$bin/make_bench_logs" "$log" /dev/null "$megabytes" >/dev/null
fi
cat "$log" >/dev/null
cpus=(taskset -c 0,1)

numpy='
import sys, time, numpy as np
order = list(range(0, 16, 2)) + list(range(1, 16, 2))
start = time.perf_counter()
words = np.fromfile(sys.argv[1], dtype="<u4")
counts = (words & 0xFFFF).astype("<i2").reshape(-1, 16)[:, order]
print("%.3f" % (time.perf_counter() - start))
'
best() { if [ -z "$1" ] || awk "BEGIN{exit !($2 < $1)}"; then echo "$2"; else echo "$1"; fi; }
cat_s=""
numpy_s=""
two_s=""
one_s=""
for round in 1 2 3; do
    start=$(date +%s.%N)
    "${cpus[@]}" cat "$log" >/dev/null
    cat_s=$(best "$cat_s" "$(awk "BEGIN{printf \"%.3f\", $(date +%s.%N) - $start}")")
    numpy_s=$(best "$numpy_s" "$("${cpus[@]}" /usr/bin/python3 -c "$numpy" "$log")")
    "${cpus[@]}" "$bin/logread_scan_bench" "$log" 30720 2 1 >"$folder/scan.txt"
    two_s=$(best "$two_s" "$(awk '$1 == "read" && $2 == 2 {print $3}' "$folder/scan.txt")")
    one_s=$(best "$one_s" "$(awk '$1 == "read" && $2 == 1 {print $3}' "$folder/scan.txt")")
done
bytes=$(stat -c %s "$log")
rate() { awk "BEGIN{printf \"%.0f MB/s\", $bytes / 1e6 / $1}"; }
printf '%-44s %8s s  %s\n' "cat of the log ($((bytes / 1000000)) MB)" "$cat_s" "$(rate "$cat_s")"
printf '%-44s %8s s  %s\n' "NumPy: fromfile, & 0xFFFF, int16, reordered" "$numpy_s" "$(rate "$numpy_s")"
printf '%-44s %8s s  %s  (%.2f of NumPy'"'"'s time)\n' "scan reader, two processors" "$two_s" \
    "$(rate "$two_s")" "$(awk "BEGIN{print $two_s / $numpy_s}")"
printf '%-44s %8s s  %s\n' "scan reader, one processor" "$one_s" "$(rate "$one_s")"

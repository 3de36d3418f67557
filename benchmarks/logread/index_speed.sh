#!/usr/bin/env bash
# The log reading library's speed, printed side by side in one run, on a
# raw log made by the project's log maker (make_bench_logs, 16 channels,
# 30720-byte buffers):
#   1. cat LOG > /dev/null: what reading the file takes;
#   2. building the envelope index (logread_index_bench: every processor,
#      the cache file written); goal: at most 1.25 times cat's time, with
#      the file in the page cache;
#   3. scrivane-cli check; goal: at least 0.8 of cat's speed, with the file
#      in the page cache (warm) and after the page cache was dropped (cold).
# The warm runs take turns three times and the best of each counts, as the
# machine may be shared; the cold ones drop the page cache first
# (/proc/sys/vm/drop_caches, root only: without it they are left out).
# Also printed: opening the index again from its cache to a first frame,
# and the queries of one frame (1920 columns, every channel).
# Needs bc (scripts/deps.sh bench).
#
#   benchmarks/logread/index_speed.sh [folder] [megabytes of raw log]
# Default: a temporary folder under build/, 2000 MB; a log made there
# before is used again. Needs the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-}"
megabytes="${2:-2000}"
for program in scrivane-cli make_bench_logs logread_index_bench; do
    [ -x "$bin/$program" ] ||
        { echo "index_speed.sh: build first (cmake --build --preset default)" >&2; exit 2; }
done
command -v bc >/dev/null ||
    { echo "index_speed.sh: bc is missing (scripts/deps.sh bench)" >&2; exit 2; }
if [ -z "$folder" ]; then
    mkdir -p build
    folder=$(mktemp -d build/index-speed.XXXXXX)
    trap 'rm -rf "$folder"' EXIT
fi
log="$folder/bench 62500 Hz @ 1 Raw.bin"
cache="$folder/cache"

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
timed() {
    local start
    start=$(now)
    "$@" >/dev/null
    seconds "$start" "$(now)"
}
drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }

if [ ! -f "$log" ]; then
    echo "Making a raw log of $megabytes MB in $folder"
    "$bin/make_bench_logs" "$log" /dev/null "$megabytes"
fi
bytes=$(stat -c %s "$log")
cat "$log" >/dev/null

cat_s=""
index_s=""
check_s=""
open_s=""
for round in 1 2 3; do
    cat_s=$(best "$cat_s" "$(timed cat "$log")")
    "$bin/logread_index_bench" "$log" "$cache" >"$folder/index.txt"
    index_s=$(best "$index_s" "$(awk '/^build /{print $2}' "$folder/index.txt")")
    open_s=$(best "$open_s" "$(awk '/^open /{print $2}' "$folder/index.txt")")
    check_s=$(best "$check_s" "$(timed "$bin/scrivane-cli" check -b 30720 "$log")")
done
cold=no
if drop_caches; then
    cold=yes
    cat_cold_s=$(timed cat "$log")
    drop_caches
    check_cold_s=$(timed "$bin/scrivane-cli" check -b 30720 "$log")
fi

rate() { echo "$bytes / $1 / 1000000" | bc -l; }
row() { printf '%-44s %8.3f s %9.0f MB/s %8.2f\n' "$1" "$2" "$(rate "$2")" "$3"; }
echo
printf '%-44s %10s %14s %8s\n' "$((bytes / 1000000)) MB log, $(nproc) processors" "time" "read" "x cat"
row "cat (page cache warm)" "$cat_s" 1
row "index built (page cache warm)" "$index_s" "$(echo "$index_s / $cat_s" | bc -l)"
row "scrivane-cli check (page cache warm)" "$check_s" "$(echo "$check_s / $cat_s" | bc -l)"
if [ "$cold" = yes ]; then
    row "cat (page cache dropped)" "$cat_cold_s" 1
    row "scrivane-cli check (page cache dropped)" "$check_cold_s" \
        "$(echo "$check_cold_s / $cat_cold_s" | bc -l)"
else
    echo "(page cache dropped: not measured, /proc/sys/vm/drop_caches needs root)"
fi
echo
printf 'index build / cat (time):           %.2f  (goal <= 1.25)\n' "$(echo "$index_s / $cat_s" | bc -l)"
printf 'check / cat (speed), warm:          %.2f  (goal >= 0.8)\n' "$(echo "$cat_s / $check_s" | bc -l)"
if [ "$cold" = yes ]; then
    printf 'check / cat (speed), cold:          %.2f  (goal >= 0.8)\n' \
        "$(echo "$cat_cold_s / $check_cold_s" | bc -l)"
fi
printf 'cache file: %.1f MB; opened again to a first frame in %.1f ms\n' \
    "$(awk '/^cache_bytes /{print $2 / 1000000}' "$folder/index.txt")" "$(echo "$open_s * 1000" | bc -l)"
printf 'one frame, 1920 columns x 16 channels: whole log %.2f ms, 1/1000 of it %.2f ms, ' \
    "$(awk '/^frame_whole /{print $2}' "$folder/index.txt")" \
    "$(awk '/^frame_middle /{print $2}' "$folder/index.txt")"
printf 'single samples %.2f ms; exact columns %.1f ms; cursor statistics %.2f ms\n' \
    "$(awk '/^frame_single /{print $2}' "$folder/index.txt")" \
    "$(awk '/^frame_exact /{print $2}' "$folder/index.txt")" \
    "$(awk '/^cursors /{print $2}' "$folder/index.txt")"

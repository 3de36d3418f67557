#!/usr/bin/env bash
# The exports for analysis tools end to end, as a user makes them, printed
# side by side in one run: scrivane-cli convert --format hdf5 (volts, and
# --counts), npy, sr and npz of a raw log in the page cache (16 channels,
# 30720-byte buffers, made by the project's log maker), its output synced
# before it takes its name (as convert does), beside the floor measured in
# the same run: reading the log (cat LOG >/dev/null) plus writing as many
# bytes as the output has to the same folder (dd ... conv=fsync). Everything
# runs on two processors (taskset -c 0,1, or the list in EXPORT_SPEED_CPUS).
# Each format and its floor take turns three times and the best time of each
# counts, as the machine may be shared. Goals: hdf5 and npy within 1.25
# times the floor, sr and npz within 2 times; convert's peak resident memory
# flat whatever the log's size.
#
#   benchmarks/export/export_speed.sh [folder] [megabytes of raw log]
# Default: a temporary folder under build/, 1024 MB. Needs the default build
# and bc and /usr/bin/time (scripts/deps.sh bench).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-}"
megabytes="${2:-1024}"
cpus="${EXPORT_SPEED_CPUS:-0,1}"
[ -x "$bin/scrivane-cli" ] && [ -x "$bin/make_bench_logs" ] ||
    { echo "export_speed.sh: build first (cmake --build --preset default)" >&2; exit 2; }
for tool in bc /usr/bin/time taskset; do
    command -v "$tool" >/dev/null ||
        { echo "export_speed.sh: $tool is missing (scripts/deps.sh bench)" >&2; exit 2; }
done
if [ -z "$folder" ]; then
    mkdir -p build
    folder=$(mktemp -d build/export-speed.XXXXXX)
    trap 'rm -rf "$folder"' EXIT
fi
raw="$folder/20261216_030502 62500 Hz @ 1 Raw.bin"
out="$folder/out"
plain="$folder/plain.bin"

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
on_cpus() { taskset -c "$cpus" "$@"; }

if [ ! -f "$raw" ]; then
    echo "Making a raw log of $megabytes MB in $folder"
    "$bin/make_bench_logs" "$raw" /dev/null "$megabytes" >/dev/null
fi
log_bytes=$(stat -c %s "$raw")
echo "Log: $log_bytes bytes; processors: $cpus"
cat "$raw" >/dev/null # into the page cache

exports=("hdf5" "hdf5 --counts" "npy" "sr" "npz")
declare -A goal=([hdf5]=1.25 [npy]=1.25 [sr]=2 [npz]=2)
printf '\n%-16s %9s %9s %9s %9s %11s %8s %7s %9s\n' "" "convert" "cat" "dd" "floor" "output MB" \
    "share" "goal" "peak MB"
for export in "${exports[@]}"; do
    read -r format option <<<"$export"
    convert_s="" cat_s="" dd_s="" floor_s="" rss_kib=0
    for round in 1 2 3; do
        rm -f "$out"
        sync
        start=$(now)
        on_cpus /usr/bin/time -f %M -o "$folder/rss" "$bin/scrivane-cli" convert --buffer-size 30720 \
            --format "$format" ${option:+"$option"} --output "$out" "$raw" >/dev/null
        convert_s=$(best "$convert_s" "$(seconds "$start" "$(now)")")
        rss_kib=$(cat "$folder/rss")
        out_bytes=$(stat -c %s "$out")
        rm -f "$out"
        sync

        # The floor: the log read, and as many bytes written and synced.
        start=$(now)
        on_cpus cat "$raw" >/dev/null
        read_s=$(seconds "$start" "$(now)")
        start=$(now)
        on_cpus dd if=/dev/zero of="$plain" bs=1M count=$(((out_bytes + 1048575) / 1048576)) \
            conv=fsync status=none
        write_s=$(seconds "$start" "$(now)")
        rm -f "$plain"
        sync
        cat_s=$(best "$cat_s" "$read_s")
        dd_s=$(best "$dd_s" "$write_s")
        floor_s=$(best "$floor_s" "$(echo "$read_s + $write_s" | bc -l)")
    done
    printf '%-16s %8.2fs %8.2fs %8.2fs %8.2fs %11.0f %8.2f %7s %9.0f\n' "$export" "$convert_s" \
        "$cat_s" "$dd_s" "$floor_s" "$(echo "$out_bytes / 1000000" | bc -l)" \
        "$(echo "$convert_s / $floor_s" | bc -l)" "${goal[$format]}x" \
        "$(echo "$rss_kib / 1024" | bc -l)"
done
echo
echo "share: convert's time / the floor's (cat of the log + dd of the output's size), best of 3 each"

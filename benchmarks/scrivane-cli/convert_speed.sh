#!/usr/bin/env bash
# convert's speed, printed side by side in one run:
#   1. scrivane-cli convert of a large raw log to the all-channel CSV, file
#      to file (its output is synced to the disk before it is renamed into
#      place);
#   2. plain sequential writes (dd, 30720-byte blocks, synced at the end) of
#      the same number of bytes to the same folder: what the disk takes;
#   3. sigrok-cli converting the same samples, as raw 32-bit floats, to its
#      CSV output.
# The first two take turns three times and the best time of each counts, as
# the machine may be shared. Goals: convert at 0.8 or more of the plain-write rate, and 10 or more times
# sigrok-cli's samples per second. Also convert's peak memory, which stays
# flat whatever the log's size.
#
#   benchmarks/scrivane-cli/convert_speed.sh [folder] [megabytes of raw log]
# Default: a temporary folder under build/, 256 MB. Needs the default build
# and the "bench" group of scripts/deps.sh (sigrok-cli).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-}"
megabytes="${2:-256}"
[ -x "$bin/scrivane-cli" ] && [ -x "$bin/make_bench_logs" ] ||
    { echo "convert_speed.sh: build first (cmake --build --preset default)" >&2; exit 2; }
command -v sigrok-cli >/dev/null ||
    { echo "convert_speed.sh: sigrok-cli is missing (scripts/deps.sh bench)" >&2; exit 2; }
if [ -z "$folder" ]; then
    mkdir -p build
    folder=$(mktemp -d build/convert-speed.XXXXXX)
    trap 'rm -rf "$folder"' EXIT
fi
raw="$folder/bench 62500 Hz @ 1 Raw.bin"
floats="$folder/bench.f32"
csv="$folder/bench 62500 Hz @ 1 All.csv"
plain="$folder/plain.bin"
peer="$folder/peer.csv"

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
size() { stat -c %s "$1"; }

echo "Making a raw log of $megabytes MB and the same samples as floats in $folder"
"$bin/make_bench_logs" "$raw" "$floats" "$megabytes"
samples=$(($(size "$raw") / 4))
sync

# 1. and 2., taking turns, best of three each: the machine may be shared.
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
convert_s=""
plain_s=""
for round in 1 2 3; do
    # convert, with its peak memory (resident set, KiB).
    rm -f "$csv"
    sync
    start=$(now)
    /usr/bin/time -f %M -o "$folder/rss" "$bin/scrivane-cli" convert --buffer-size 30720 "$raw" \
        >/dev/null
    convert_s=$(best "$convert_s" "$(seconds "$start" "$(now)")")
    out_bytes=$(size "$csv")
    rss_kib=$(cat "$folder/rss")
    rm -f "$csv"
    sync

    # plain writes of as many bytes, synced like convert's output.
    blocks=$(((out_bytes + 30719) / 30720))
    start=$(now)
    dd if=/dev/zero of="$plain" bs=30720 count="$blocks" conv=fdatasync status=none
    plain_s=$(best "$plain_s" "$(seconds "$start" "$(now)")")
    rm -f "$plain"
done

# 3. sigrok-cli on the same samples.
start=$(now)
sigrok-cli -I raw_analog:numchannels=16:format=FLOAT_LE:samplerate=62500 -i "$floats" \
    -O csv -o "$peer"
peer_s=$(seconds "$start" "$(now)")
peer_bytes=$(size "$peer")
rm -f "$peer"

rate() { echo "$1 / $2 / 1000000" | bc -l; }
row() { printf '%-34s %8.2f s %10.1f MB/s %10.1f Msamples/s %10.1f MB out\n' "$@"; }
echo
printf '%-34s %10s %15s %21s %17s\n' "" "time" "written" "converted" ""
row "scrivane-cli convert (all CSV)" "$convert_s" "$(rate "$out_bytes" "$convert_s")" \
    "$(rate "$samples" "$convert_s")" "$(echo "$out_bytes / 1000000" | bc -l)"
row "plain writes, same bytes (dd)" "$plain_s" "$(rate "$out_bytes" "$plain_s")" 0 \
    "$(echo "$out_bytes / 1000000" | bc -l)"
row "sigrok-cli (float in, CSV out)" "$peer_s" "$(rate "$peer_bytes" "$peer_s")" \
    "$(rate "$samples" "$peer_s")" "$(echo "$peer_bytes / 1000000" | bc -l)"
echo
printf 'convert / plain writes (bytes per second):   %.2f  (goal >= 0.8)\n' \
    "$(echo "$plain_s / $convert_s" | bc -l)"
printf 'convert / sigrok-cli (samples per second):   %.1f  (goal >= 10)\n' \
    "$(echo "$peer_s / $convert_s" | bc -l)"
printf 'convert peak memory: %d MiB for a %d MB log\n' "$((rss_kib / 1024))" "$megabytes"

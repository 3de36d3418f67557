#!/usr/bin/env bash
# The log reading library's speed as a user meets it, printed side by side
# in one run, on a raw log made by the project's log maker (make_bench_logs,
# 16 channels, 30720-byte buffers), every program on the same processors
# (two unless PROCESSORS names others, as taskset -c takes them):
#   1. cat LOG > /dev/null: what reading the file takes;
#   2. the index built: the viewer's first opening of the log (scrivane-view
#      --image, its index cache emptied first), from the program's start to
#      its exit; goal: at most 1.25 times cat's time;
#   3. scrivane-cli check; goal: at least 0.8 of cat's speed;
# each with the file in the page cache (warm) and after the page cache was
# dropped (cold: /proc/sys/vm/drop_caches, root only; without it they are
# left out). The rounds take turns (cat, index, check, ...) and the medians
# count; the machine's load before and after is printed, as it may be
# shared. Also printed: the library alone building the index (the
# logread_index_bench program: no start, no drawing), the index's cache
# file, and opening it again to a first frame's queries.
# Needs bc (scripts/deps.sh bench) and the default build.
#
#   benchmarks/logread/index_speed.sh [folder] [megabytes of raw log] [rounds]
# Default: a temporary folder under build/ (removed at the end), 10000 MB,
# 5 warm rounds (cold: 3 at most). A log made in a given folder is kept and
# used again (view_speed.sh names its logs the same way).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-}"
megabytes="${2:-10000}"
rounds="${3:-5}"
processors="${PROCESSORS:-0,1}"
for program in scrivane-cli scrivane-view make_bench_logs logread_index_bench; do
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
mkdir -p "$folder"
log="$folder/$megabytes MB 62500 Hz @ 1 Raw.bin"
cache="$folder/index-cache"
export XDG_CACHE_HOME="$folder/view-cache"
export QT_QPA_PLATFORM=offscreen
on=(taskset -c "$processors")

if [ ! -f "$log" ]; then
    echo "Making a raw log of $megabytes MB in $folder"
    "$bin/make_bench_logs" "$log" /dev/null "$megabytes" >/dev/null
fi
bytes=$(stat -c %s "$log")
load() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load)

now() { date +%s.%N; }
# Runs a command on the processors; prints its seconds (a failure ends the
# script with what the command said).
timed() {
    local start end
    start=$(now)
    if ! "${on[@]}" "$@" >/dev/null 2>"$folder/out.txt"; then
        echo "index_speed.sh: $* failed:" >&2
        cat "$folder/out.txt" >&2
        exit 1
    fi
    end=$(now)
    echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }
view_build() {
    rm -rf "$XDG_CACHE_HOME"
    timed "$bin/scrivane-view" --image "$folder/frame.png" --size 1920x1080 "$log"
}
check() { timed "$bin/scrivane-cli" check -b 30720 "$log"; }

# Warm: the log read once after the page cache was dropped (where it can
# be), as after a copy or a first reading. The pages of a file as its
# writer left them are held in smaller pieces, which takes mapped reads
# (the index, check) up to 1.7 times as long and cat 1.2 times: a log
# just made by the log maker would measure that instead.
drop_caches || true
cat "$log" >/dev/null
cat_w=() index_w=() check_w=() library_w=() pass_w=() open_w=()
for ((round = 0; round < rounds; round++)); do
    cat_w+=("$(timed cat "$log")")
    index_w+=("$(view_build)")
    check_w+=("$(check)")
    "${on[@]}" "$bin/logread_index_bench" "$log" "$cache" >"$folder/index.txt"
    library_w+=("$(awk '/^build /{print $2}' "$folder/index.txt")")
    pass_w+=("$(awk '/^pass /{print $2}' "$folder/index.txt")")
    open_w+=("$(awk '/^open /{print $2}' "$folder/index.txt")")
done
cold=no
cat_c=() index_c=() check_c=()
if drop_caches; then
    cold=yes
    for ((round = 0; round < rounds && round < 3; round++)); do
        drop_caches
        cat_c+=("$(timed cat "$log")")
        drop_caches
        index_c+=("$(view_build)")
        drop_caches
        check_c+=("$(check)")
    done
fi
load_after=$(load)

cat_ws=$(median "${cat_w[@]}")
rate() { echo "$bytes / $1 / 1000000" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }
echo
printf '%s MB log, processors %s, load %s before and %s after; medians of %s warm' \
    "$((bytes / 1000000))" "$processors" "$load_before" "$load_after" "$rounds"
if [ "$cold" = yes ]; then printf ' and %s cold' "${#cat_c[@]}"; fi
echo ' rounds'
printf '%-44s %9s %10s %7s   %9s %10s %7s   %s\n' "" "warm (s)" "MB/s" "x cat" "cold (s)" "MB/s" \
    "x cat" "goal"
row() { # name, goal, warm seconds..., then -- and cold seconds...
    local name=$1 goal=$2 warm cold
    shift 2
    local w=() c=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do w+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    c=("$@")
    warm=$(median "${w[@]}")
    printf '%-44s %9.3f %10.0f %7.2f' "$name" "$warm" "$(rate "$warm")" "$(ratio "$warm" "$cat_ws")"
    if [ "${#c[@]}" -gt 0 ]; then
        cold=$(median "${c[@]}")
        printf '   %9.3f %10.0f %7.2f' "$cold" "$(rate "$cold")" "$(ratio "$cold" "$(median "${cat_c[@]}")")"
    else
        printf '   %9s %10s %7s' - - -
    fi
    printf '   %s\n' "$goal"
}
row "cat" "" "${cat_w[@]}" -- "${cat_c[@]}"
row "index built (scrivane-view's first opening)" "time <= 1.25 x cat" "${index_w[@]}" -- "${index_c[@]}"
row "scrivane-cli check" "speed >= 0.8 x cat (time <= 1.25)" "${check_w[@]}" -- "${check_c[@]}"
row "index built, the library alone" "" "${library_w[@]}" --
row "  of it the pass (before the cache is saved)" "" "${pass_w[@]}" --
if [ "$cold" = no ]; then
    echo "(page cache dropped: not measured, /proc/sys/vm/drop_caches needs root)"
fi
echo
each() { printf '%.3f ' "$@"; }
printf 'each warm round (s): cat %s; index %s; check %s\n' "$(each "${cat_w[@]}")" \
    "$(each "${index_w[@]}")" "$(each "${check_w[@]}")"
if [ "$cold" = yes ]; then
    printf 'each cold round (s): cat %s; index %s; check %s\n' "$(each "${cat_c[@]}")" \
        "$(each "${index_c[@]}")" "$(each "${check_c[@]}")"
fi
printf 'cache file: %.1f MB; opened again to a first frame in %.1f ms (median)\n' \
    "$(awk '/^cache_bytes /{print $2 / 1000000}' "$folder/index.txt")" \
    "$(echo "$(median "${open_w[@]}") * 1000" | bc -l)"
printf 'one frame, 1920 columns x 16 channels: whole log %.2f ms, 1/1000 of it %.2f ms, ' \
    "$(awk '/^frame_whole /{print $2}' "$folder/index.txt")" \
    "$(awk '/^frame_middle /{print $2}' "$folder/index.txt")"
printf 'single samples %.2f ms; exact columns %.1f ms; cursor statistics %.2f ms\n' \
    "$(awk '/^frame_single /{print $2}' "$folder/index.txt")" \
    "$(awk '/^frame_exact /{print $2}' "$folder/index.txt")" \
    "$(awk '/^cursors /{print $2}' "$folder/index.txt")"

#!/usr/bin/env bash
# The log viewer on real logs, printed side by side in one run, on raw logs
# made by the project's log maker (make_bench_logs: 16 channels, 30720-byte
# buffers) of 1 MB, 100 MB and a big one (10000 MB unless given):
#   (a) the first opening: the envelope index built (scrivane-view --image,
#       every processor, the page cache warm) beside cat of the same file;
#       goal at most 1.25 times cat's time;
#   (b) opening with the index cached to the first complete frame
#       (1920x1080, 16 channels), the big log beside the 1 MB one; goal at
#       most 1.5 times;
#   (c) one frame at 1920x1080, 16 channels, at the whole-log, middle and
#       single-sample zoom on the big log's index; goal 16 ms each;
#   (d) peak resident memory viewing the big log beside the 100 MB one: the
#       image command with the index cached, and the frame benchmark going
#       through every zoom; goal at most 1.2 times and under 200 MB;
#   (e) follow latency: a buffer written to a followed log to the view model
#       showing it; goal 250 ms.
# Every program runs on the same processors (two unless PROCESSORS names
# others, as taskset -c takes them); the rounds take turns and the medians
# count; the machine's load before and after is printed, as it may be
# shared. The index cache goes to a folder of the run's (XDG_CACHE_HOME).
# Needs bc and /usr/bin/time (scripts/deps.sh bench) and the default build.
# The index built warm and cold beside cat and check: index_speed.sh.
#
#   benchmarks/scrivane-view/view_speed.sh [folder] [megabytes of the big log] [rounds]
# Default: build/view-speed, 10000 MB, 5 rounds; logs made there before are
# used again (and kept: remove the folder when done).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-build/view-speed}"
megabytes="${2:-10000}"
rounds="${3:-5}"
processors="${PROCESSORS:-0,1}"
on=(taskset -c "$processors")
for program in scrivane-view make_bench_logs scrivaneview_frame_benchmark; do
    [ -x "$bin/$program" ] ||
        { echo "view_speed.sh: build first (cmake --build --preset default)" >&2; exit 2; }
done
for tool in bc /usr/bin/time; do
    command -v "$tool" >/dev/null ||
        { echo "view_speed.sh: $tool is missing (scripts/deps.sh bench)" >&2; exit 2; }
done
mkdir -p "$folder"
export XDG_CACHE_HOME="$folder/cache"
export QT_QPA_PLATFORM=offscreen
rm -rf "$XDG_CACHE_HOME"

declare -A log
for size in 1 100 "$megabytes"; do
    log[$size]="$folder/$size MB 62500 Hz @ 1 Raw.bin"
    if [ ! -f "${log[$size]}" ]; then
        echo "Making a raw log of $size MB in $folder"
        "$bin/make_bench_logs" "${log[$size]}" /dev/null "$size" >/dev/null
    fi
done
big="${log[$megabytes]}"
available=$(df -m --output=avail "$folder" | tail -1)
echo "Free on the logs' disk: $available MB"
load() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load)
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

now() { date +%s.%N; }
# Runs a command; prints its seconds and its peak resident memory in MB.
measure() {
    local start end
    start=$(now)
    if ! "${on[@]}" /usr/bin/time -f '%M' -o "$folder/time.txt" "$@" >"$folder/out.txt" 2>&1; then
        cat "$folder/out.txt" >&2
        echo "0 0"
        return
    fi
    end=$(now)
    echo "$(echo "$end - $start" | bc -l) $(echo "$(cat "$folder/time.txt") / 1024" | bc -l)"
}
image=("$bin/scrivane-view" --image "$folder/frame.png" --size 1920x1080)
frames=("$bin/scrivaneview_frame_benchmark")
field() { awk -v name="$1" -v n="$2" '$1 ~ name {print $n; exit}' "$3"; }

# (a) The first opening builds the index; cat beside it, both warm: the log
# read once after the page cache was dropped (where it can be), as after a
# copy or a first reading (see index_speed.sh: the pages of a file as its
# writer left them take mapped reads longer).
sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
cat "$big" >/dev/null
cats=() builds=() build_mbs=()
for ((round = 0; round < rounds; round++)); do
    read -r s _ <<<"$(measure sh -c 'cat "$1" >/dev/null' cat "$big")"
    cats+=("$s")
    rm -rf "$XDG_CACHE_HOME"
    read -r s mb <<<"$(measure "${image[@]}" "$big")"
    builds+=("$s")
    build_mbs+=("$mb")
done
cat_s=$(median "${cats[@]}")
build_s=$(median "${builds[@]}")
build_mb=$(median "${build_mbs[@]}")

# (b), (d) With the index cached.
declare -A open_s open_mb
for size in 1 100 "$megabytes"; do
    "${on[@]}" "${image[@]}" "${log[$size]}" >/dev/null 2>&1 # the index cached
done
declare -A times sizes
for ((round = 0; round < rounds; round++)); do
    for size in 1 100 "$megabytes"; do
        read -r s mb <<<"$(measure "${image[@]}" "${log[$size]}")"
        times[$size]+="$s "
        sizes[$size]+="$mb "
    done
done
for size in 1 100 "$megabytes"; do
    # shellcheck disable=SC2086 # the lists split at their spaces
    open_s[$size]=$(median ${times[$size]})
    # shellcheck disable=SC2086
    open_mb[$size]=$(median ${sizes[$size]})
done

# (b), (c), (d) In the frame benchmark: opening to the first frame, frames.
# (Opening again holds a second index beside the first: apart from the
# frames, whose peak memory is one view's.)
filter='^WholeLog$|^Middle$|MiddleMostEdgeReads|AboutOneSamplePerPixel|SampleLines|SingleSamples'
declare -A frames_mb
for size in 1 100 "$megabytes"; do
    read -r _ frames_mb[$size] <<<"$(measure "${frames[@]}" --log="${log[$size]}" \
        --benchmark_filter="$filter")"
    cp "$folder/out.txt" "$folder/frames-$size.txt"
done
# Opening to the first frame, the sizes taking turns.
for ((round = 0; round < rounds; round++)); do
    for size in 1 100 "$megabytes"; do
        "${on[@]}" "${frames[@]}" --log="${log[$size]}" --benchmark_filter=OpenToFirstFrame \
            >>"$folder/open-$size.txt" 2>&1
    done
done
declare -A first_ms
for size in 1 100 "$megabytes"; do
    # shellcheck disable=SC2046 # one figure a round
    first_ms[$size]=$(median $(awk '$1 ~ /OpenToFirstFrame/ {print $2}' "$folder/open-$size.txt"))
    rm -f "$folder/open-$size.txt"
done
# (e)
"${on[@]}" "${frames[@]}" --benchmark_filter=FollowLatency >"$folder/follow.txt" 2>&1
load_after=$(load)

ms() { echo "$1 * 1000" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }
bytes=$(stat -c %s "$big")
echo
printf 'processors %s, load %s before and %s after; medians of %s rounds\n' "$processors" \
    "$load_before" "$load_after" "$rounds"
printf '(a) %s MB log, page cache warm\n' "$((bytes / 1000000))"
printf '    cat                                   %8.2f s\n' "$cat_s"
printf '    first opening (index built), --image  %8.2f s   %5.2f x cat (goal <= 1.25)   peak %5.0f MB\n' \
    "$build_s" "$(ratio "$build_s" "$cat_s")" "$build_mb"
echo '(b) opened with the index cached, to the first frame (1920x1080, 16 channels)'
printf '    %-12s %14s %14s %16s\n' log "--image (s)" "in-process ms" "x the 1 MB log"
first1=${first_ms[1]}
for size in 1 100 "$megabytes"; do
    first=${first_ms[$size]}
    printf '    %-12s %14.3f %14.1f %16.2f\n' "$size MB" "${open_s[$size]}" "$first" \
        "$(ratio "$first" "$first1")"
done
echo '    (goal: the big log at most 1.5 times the 1 MB log)'
echo "(c) one frame, 1920x1080, 16 channels, the $megabytes MB log's index (goal <= 16 ms)"
for name in WholeLog Middle MiddleMostEdgeReads AboutOneSamplePerPixel SampleLines SingleSamples; do
    printf '    %-24s %8.2f ms\n' "$name" "$(field "^$name\$" 2 "$folder/frames-$megabytes.txt")"
done
echo '(d) peak resident memory viewing (MB)'
printf '    %-12s %18s %18s\n' log "--image, cached" "every zoom"
for size in 1 100 "$megabytes"; do
    printf '    %-12s %18.1f %18.1f\n' "$size MB" "${open_mb[$size]}" "${frames_mb[$size]}"
done
printf '    big / 100 MB: %.2f (--image), %.2f (every zoom); goal <= 1.2 and < 200 MB\n' \
    "$(ratio "${open_mb[$megabytes]}" "${open_mb[100]}")" \
    "$(ratio "${frames_mb[$megabytes]}" "${frames_mb[100]}")"
printf '(e) follow latency: mean %.1f ms, longest %.1f ms over 30 buffers (goal 250 ms)\n' \
    "$(field FollowLatency 2 "$folder/follow.txt")" \
    "$(grep FollowLatency "$folder/follow.txt" | sed 's/.*longest_ms=\([0-9.]*\).*/\1/')"

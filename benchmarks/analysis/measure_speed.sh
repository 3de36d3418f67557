#!/usr/bin/env bash
# The measurements of a selection of 10^6 scans of 16 channels (timing and
# spectrum of every channel), on two processors (taskset -c 0,1), printed
# side by side in one run; goal 0.5 s:
#   (a) the library alone, the scans in memory (analysis_benchmark);
#   (b) through a real raw log's envelope index, as the viewer measures
#       between its cursors: reading the rows alone, timing only, timing and
#       spectrum (analysis_log_measure_bench, best of three);
#   (c) end to end as a user runs it, the index cached: scrivane-view
#       --measure (the report), and --measure with --spectrum (the report
#       and the spectrum's PNG), from the program's start to its end, best
#       of three, with the peak resident memory.
# The raw log (65 MB, 16 channels at 62500 Hz, made by the project's log
# maker) and the index cache go to a folder of the run's. Needs
# /usr/bin/time, taskset and the default build.
#
#   benchmarks/analysis/measure_speed.sh [folder]
# Default: build/measure-speed; a log made there before is used again.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
folder="${1:-build/measure-speed}"
for program in scrivane-view make_bench_logs analysis_benchmark analysis_log_measure_bench; do
    [ -x "$bin/$program" ] ||
        { echo "measure_speed.sh: build first (cmake --build --preset default)" >&2; exit 2; }
done
for tool in /usr/bin/time taskset; do
    command -v "$tool" >/dev/null ||
        { echo "measure_speed.sh: $tool is missing" >&2; exit 2; }
done
mkdir -p "$folder"
export XDG_CACHE_HOME="$folder/cache"
export QT_QPA_PLATFORM=offscreen
log="$folder/65 MB 62500 Hz @ 1 Raw.bin"
if [ ! -f "$log" ]; then
    echo "Making a raw log of 65 MB in $folder"
    "$bin/make_bench_logs" "$log" /dev/null 65 >/dev/null
fi
two=(taskset -c 0,1)
# 10^6 scans from the start: the last one at 999999 / 62500 s.
selection=(--from 0 --to 15.999984)
"$bin/scrivane-view" --measure "$folder/report.txt" "${selection[@]}" "$log" # the index cached

# (a)
bench=$("${two[@]}" "$bin/analysis_benchmark" --benchmark_filter=TwoThreads 2>/dev/null)
memory_all=$(awk '/TimingAndSpectrum_TwoThreads/ {print $2 / 1000; exit}' <<<"$bench")
memory_timing=$(awk '/TimingOnly_TwoThreads/ {print $2 / 1000; exit}' <<<"$bench")

# (b)
index=$("${two[@]}" "$bin/analysis_log_measure_bench" "$log" "$folder/bench-cache" 1000000)
field() { awk -v name="$1" '$1 == name {print $2; exit}' <<<"$index"; }

# (c) Best of three, seconds and peak MB.
best() {
    local best_s="" best_mb="" s mb
    for round in 1 2 3; do
        /usr/bin/time -f '%e %M' -o "$folder/time.txt" "${two[@]}" "$bin/scrivane-view" "$@" \
            "${selection[@]}" "$log" >/dev/null 2>"$folder/err.txt" ||
            { cat "$folder/err.txt" >&2; exit 1; }
        read -r s mb <"$folder/time.txt"
        if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN {exit !(a < b)}'; then
            best_s=$s
            best_mb=$((mb / 1024))
        fi
    done
    echo "$best_s $best_mb"
}
read -r report_s report_mb <<<"$(best --measure "$folder/report.txt")"
read -r both_s both_mb <<<"$(best --measure "$folder/report.txt" --spectrum "$folder/spectrum.png")"

printf '10^6 scans of 16 channels, two processors (taskset -c 0,1); goal 0.5 s\n'
printf '%-58s %8s %8s\n' "" "timing" "+spectrum"
printf '%-58s %7.3fs %7.3fs\n' "(a) library, scans in memory" "$memory_timing" "$memory_all"
printf '%-58s %7.3fs\n' "(b) reading the rows through the index alone" "$(field read_s)"
printf '%-58s %7.3fs %7.3fs\n' "(b) through the index (as the window measures)" \
    "$(field timing_s)" "$(field measure_s)"
printf '%-58s %17.2fs  %s MB\n' "(c) scrivane-view --measure, start to end" "$report_s" "$report_mb"
printf '%-58s %17.2fs  %s MB\n' "(c) scrivane-view --measure --spectrum (PNG), start to end" \
    "$both_s" "$both_mb"

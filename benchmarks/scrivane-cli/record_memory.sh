#!/usr/bin/env bash
# record's memory over a long run at the default settings (62500 Hz per
# channel, 16 channels, all-channel CSV unless a format is given): the
# resident size every few seconds, and how it moved over the first and the
# last half of the run. A program without a creep is flat once its run has
# started.
#
#   benchmarks/scrivane-cli/record_memory.sh [seconds] [format]
# Default 600 s, format all. Needs the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/default/bin
seconds="${1:-600}"
format="${2:-all}"
[ -x "$bin/scrivane-cli" ] || { echo "record_memory.sh: build first" >&2; exit 2; }
[ "$seconds" -ge 60 ] || { echo "record_memory.sh: give 60 seconds or more" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step=$((seconds / 60 > 5 ? seconds / 60 : 5))

"$bin/scrivane-cli" record --format "$format" --seconds "$seconds" --folder "$work" \
    >/dev/null 2>"$work/err" &
pid=$!
start=$(date +%s)
: >"$work/rss"
while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ {print $2}' /proc/"$pid"/status 2>/dev/null || true)
    [ -n "$rss" ] && echo "$(($(date +%s) - start)) $rss" >>"$work/rss"
    # The run's log is not what is measured; keep the disk free.
    find "$work" -maxdepth 1 -name '*Hz @*' -exec truncate -s 0 {} + 2>/dev/null || true
    sleep "$step"
done
wait "$pid" || { echo "record_memory.sh: record failed:" >&2; cat "$work/err" >&2; exit 1; }

echo "== record --format $format, $seconds s: resident size (kB) every $step s"
awk -v half=$((seconds / 2)) '
    { t[NR] = $1; r[NR] = $2 }
    END {
        # Skip the first samples, while the run starts.
        first = 3
        for (i = first; i <= NR; ++i) {
            if (t[i] <= half) mid = i
        }
        printf "  at %4d s: %7d kB\n", t[first], r[first]
        printf "  at %4d s: %7d kB\n", t[mid], r[mid]
        printf "  at %4d s: %7d kB\n", t[NR], r[NR]
        printf "  first half: %+8.1f kB per 100 s\n", (r[mid] - r[first]) * 100 / (t[mid] - t[first])
        printf "  last half:  %+8.1f kB per 100 s\n", (r[NR] - r[mid]) * 100 / (t[NR] - t[mid])
        max = 0; for (i = first; i <= NR; ++i) if (r[i] > max) max = r[i]
        printf "  largest:    %7d kB\n", max
    }' "$work/rss"

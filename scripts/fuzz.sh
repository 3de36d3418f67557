#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang's libFuzzer with the
# address and undefined-behaviour sanitizers) and runs them.
#   scripts/fuzz.sh [target|all] [seconds]   one target (or each in turn) for
#                                            seconds each (default 60)
#   scripts/fuzz.sh --ci [seconds]           every target at once on the
#                                            processors there are, seconds
#                                            each (default 20)
#   scripts/fuzz.sh --list                   the targets
# A target's corpus grows in build/fuzz/corpus/<target> (its seeds in
# tests/fuzz/seeds/<target> are read too, never written); what a crash, a
# sanitizer report, a leak or a hang left is in build/fuzz/artifacts/<target>/
# and the run's output in build/fuzz/logs/<target>.log. Ends non-zero when a
# target found anything. DAQ_FUZZ_FLAGS adds libFuzzer options.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=one
case "${1:-}" in
--ci)
    mode=ci
    shift
    ;;
--list)
    mode=list
    shift
    ;;
esac
target="${1:-all}"
seconds="${2:-}"
if [ "$mode" = ci ]; then
    seconds="${1:-20}"
    target=all
fi
seconds="${seconds:-60}"
case "$seconds" in
'' | *[!0-9]*)
    echo "fuzz.sh: seconds '$seconds' is not a whole number" >&2
    exit 2
    ;;
esac

scripts/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build="$PWD/build/fuzz"
list="$build/fuzzers.list"
if [ "$mode" = list ]; then
    cut -f1 "$list"
    exit 0
fi
names=()
while IFS=$'\t' read -r name _; do
    if [ "$target" = all ] || [ "$target" = "$name" ]; then
        names+=("$name")
    fi
done <"$list"
if [ "${#names[@]}" = 0 ]; then
    echo "fuzz.sh: no target '$target'; the targets: $(cut -f1 "$list" | tr '\n' ' ')" >&2
    exit 2
fi

# Runs one target for the given seconds; its output goes to its log.
run_target() {
    local name="$1" program seeds dict
    IFS=$'\t' read -r _ program seeds dict < <(grep -P "^\Q$name\E\t" "$list")
    local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name/"
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
        -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$artifacts")
    if [ -n "$dict" ]; then
        options+=(-dict="$dict")
    fi
    # The targets report what they find by sanitizer or abort; leaks count.
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        "$program" "${options[@]}" ${DAQ_FUZZ_FLAGS:-} "$corpus" "$seeds" \
        >"$build/logs/$name.log" 2>&1
}

# One line per target: its runs, coverage (libFuzzer's cov: edges, ft:
# features) and corpus, or what it found.
report() {
    local name="$1" status="$2" log="$build/logs/$1.log"
    local runs cov ft corpus
    runs=$(grep -oP '^stat::number_of_executed_units:\s*\K[0-9]+' "$log" | tail -1 || true)
    cov=$(grep -oP '^#[0-9]+\s.*\bcov: \K[0-9]+' "$log" | tail -1 || true)
    ft=$(grep -oP '^#[0-9]+\s.*\bft: \K[0-9]+' "$log" | tail -1 || true)
    corpus=$(grep -oP '^#[0-9]+\s.*\bcorp: \K[0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -1 || true)
    if [ "$status" = 0 ]; then
        printf '%-16s %8s s  runs %10s  cov %6s  ft %7s  corpus %s\n' "$name" "$seconds" \
            "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}"
    else
        printf '%-16s FOUND A FAULT (status %s): %s\n' "$name" "$status" "$log" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' \
            "$log" | head -5 >&2 || true
    fi
}

failed=0
if [ "$mode" = ci ]; then
    # As many targets at once as there are processors.
    jobs=$(nproc)
    declare -A pids=()
    for name in "${names[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
            wait -n || true
        done
        run_target "$name" &
        pids[$name]=$!
    done
    for name in "${names[@]}"; do
        status=0
        wait "${pids[$name]}" || status=$?
        report "$name" "$status" || true
        [ "$status" = 0 ] || failed=1
    done
else
    for name in "${names[@]}"; do
        status=0
        run_target "$name" || status=$?
        report "$name" "$status" || true
        [ "$status" = 0 ] || failed=1
    done
fi
exit "$failed"

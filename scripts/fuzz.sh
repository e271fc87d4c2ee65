#!/usr/bin/env bash
# Builds the libFuzzer targets in the Clang build of the tests (build-clang/:
# Clang with libFuzzer's coverage and the address and undefined-behaviour
# sanitizers, as scripts/run-tests.sh --clang builds it) and runs each for
# SECONDS (default 60), as many at a time as there are processors, from
# seeds made by the module writer plus what earlier runs kept in
# build-clang/fuzz-corpus/TARGET.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: frostinfo intro_blaster intro_ultrasound player_program keyscript options (default: all). An input
# that crashes, leaks, or runs longer than FROST_FUZZ_TIMEOUT seconds (default
# 10) is kept in build-clang/fuzz-crashes/TARGET/ and the script fails.
# FROST_FUZZ_JOBS sets the build's parallelism and how many targets run at
# a time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
[[ $# -gt 0 ]] && shift
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: SECONDS must be a whole number above 0, got '$seconds'" >&2
    exit 2
fi
targets=("$@")
((${#targets[@]})) || targets=(frostinfo intro_blaster intro_ultrasound player_program keyscript options)
timeout="${FROST_FUZZ_TIMEOUT:-10}"
for target in "${targets[@]}"; do
    case "$target" in
        frostinfo | intro_blaster | intro_ultrasound | player_program | keyscript | options) ;;
        *)
            echo "fuzz.sh: unknown target '$target'" >&2
            exit 2
            ;;
    esac
done

jobs="${FROST_FUZZ_JOBS:-$(nproc)}"
source "$root/scripts/configs.sh"
frost_config clang

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs" --target fuzz_make_seeds "${targets[@]/#/fuzz_}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/out/fuzz_make_seeds" "$seeds"

# One target for the time given; its status goes to $build/fuzz-TARGET.status.
fuzz_one() {
    local target="$1" kind dict maxlen
    case "$target" in
        frostinfo | intro_blaster | intro_ultrasound) kind=modules dict=modules.dict maxlen=65536 ;;
        player_program) kind=player dict=player.dict maxlen=65536 ;;
        keyscript) kind=keys dict=keys.dict maxlen=4096 ;;
        options) kind=options dict=options.dict maxlen=4096 ;;
    esac
    local corpus="$build/fuzz-corpus/$target" crashes="$build/fuzz-crashes/$target"
    mkdir -p "$corpus" "$crashes"
    local status=0
    "$build/out/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -max_len="$maxlen" -dict="$root/fuzz/$dict" -artifact_prefix="$crashes/" -print_final_stats=1 \
        "$corpus" "$seeds/$kind" >"$build/fuzz-$target.log" 2>&1 || status=$?
    echo "$status" >"$build/fuzz-$target.status"
}

echo "fuzz.sh: ${targets[*]}, $seconds s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    rm -f "$build/fuzz-$target.status"
    fuzz_one "$target" &
    running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
    log="$build/fuzz-$target.log"
    crashes="$build/fuzz-crashes/$target"
    status="$(cat "$build/fuzz-$target.status" 2>/dev/null || echo missing)"
    echo "== $target: $seconds s"
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    if [[ "$status" != 0 ]]; then
        echo "== $target FAILED (status $status): see $log and $crashes" >&2
        grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || true
        failed+=("$target")
    fi
done
if ((${#failed[@]})); then
    echo "fuzz.sh: failures in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: no crash in ${targets[*]}"

#!/usr/bin/env bash
# Builds the libFuzzer targets (Clang, with the address and undefined-
# behaviour sanitizers) into build-fuzz/ and runs each for SECONDS (default
# 60), one after another, from seeds made by the module writer plus what
# earlier runs kept in build-fuzz/fuzz-corpus/TARGET.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: frostinfo intro_blaster intro_ultrasound player_program keyscript options (default: all). An input
# that crashes, leaks, or runs longer than FROST_FUZZ_TIMEOUT seconds (default
# 10) is kept in build-fuzz/fuzz-crashes/TARGET/ and the script fails.
# FROST_FUZZ_JOBS sets the build's parallelism.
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

"$root/scripts/install-deps.sh"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFROST_WERROR=ON -DFROST_FUZZ=ON -DFROST_TESTS=OFF -DFROST_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${FROST_FUZZ_JOBS:-$(nproc)}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/out/fuzz_make_seeds" "$seeds"

failed=()
for target in "${targets[@]}"; do
    case "$target" in
        frostinfo | intro_blaster | intro_ultrasound) kind=modules dict=modules.dict maxlen=65536 ;;
        player_program) kind=player dict=player.dict maxlen=65536 ;;
        keyscript) kind=keys dict=keys.dict maxlen=4096 ;;
        options) kind=options dict=options.dict maxlen=4096 ;;
        *)
            echo "fuzz.sh: unknown target '$target'" >&2
            exit 2
            ;;
    esac
    corpus="$build/fuzz-corpus/$target"
    crashes="$build/fuzz-crashes/$target"
    log="$build/fuzz-$target.log"
    mkdir -p "$corpus" "$crashes"
    echo "== $target: $seconds s"
    status=0
    "$build/out/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -max_len="$maxlen" -dict="$root/fuzz/$dict" -artifact_prefix="$crashes/" -print_final_stats=1 \
        "$corpus" "$seeds/$kind" >"$log" 2>&1 || status=$?
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    if ((status != 0)); then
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

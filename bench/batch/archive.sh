#!/usr/bin/env bash
# Whole-archive figures, from the outside of whole processes:
#  1. frostinfo --json over COUNT fixture modules in one call, against one
#     process per file (the same records either way);
#  2. frostplay over PLAYS fixture modules with --jobs 1 and --jobs 0 (one
#     worker per core), as seconds of music rendered per wall-clock second,
#     and the speed-up against the number of cores.
# Each figure is the median of RUNS runs after one warm-up. On a machine that
# others share the figures move with their load: quote medians.
#
#   bench/batch/archive.sh BUILD_OUT [COUNT] [PLAYS] [RUNS]
set -euo pipefail
out=$(cd "${1:?usage: archive.sh BUILD_OUT [COUNT] [PLAYS] [RUNS]}" && pwd)
count=${2:-1000}
plays=${3:-100}
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$out/fixture_modules" "$work/info" "$count"
"$out/fixture_modules" "$work/play" "$plays"
cores=$(nproc)

# The median wall-clock seconds of RUNS runs of "$@" after a warm-up.
median_seconds() {
    "$@" >/dev/null 2>&1 || true
    local times=()
    for ((i = 0; i < runs; ++i)); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

one_call() { "$out/frostinfo" --json --files-from "$work/info.list"; }
per_file() { while IFS= read -r f; do "$out/frostinfo" --json "$f"; done < "$work/info.list"; }
ls "$work"/info/* > "$work/info.list"
cmp <(one_call) <(per_file) >/dev/null || { echo "the records differ" >&2; exit 1; }
a=$(median_seconds one_call)
b=$(median_seconds per_file)
awk -v n="$count" -v a="$a" -v b="$b" 'BEGIN {
    printf "frostinfo --json, %d files: one call %.3f s (%.3f ms a file), a process per file %.3f s (%.3f ms a file), %.1f times as long\n", n, a, a * 1000 / n, b, b * 1000 / n, b / a }'

play() {
    rm -rf "$work/wavs" && mkdir "$work/wavs"
    "$out/frostplay" -q --card sb16 --jobs "$1" -o "$work/wavs" --report "$work/report.json" "$work"/play/*
}
music=$(play 1 && python3 -c 'import json, sys
print(sum(f["songSeconds"] for f in json.load(open(sys.argv[1]))["files"]))' "$work/report.json")
one=$(median_seconds play 1)
all=$(median_seconds play 0)
awk -v n="$plays" -v m="$music" -v one="$one" -v all="$all" -v c="$cores" 'BEGIN {
    printf "frostplay, %d modules, %.1f s of music: --jobs 1 %.3f s (%.0f music s per wall s), --jobs 0 (%d cores) %.3f s (%.0f music s per wall s), speed-up %.2f on %d cores\n", n, m, one, m / one, c, all, m / all, one / all, c }'

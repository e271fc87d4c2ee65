#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize: the same tests in an
# address + undefined-behaviour sanitizer build. With --clang: the same tests
# built by Clang in Release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build"
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFROST_WERROR=ON -DFROST_SANITIZE=OFF -DFROST_TESTS=ON -DFROST_BENCH=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
    build="$root/build-sanitize"
    flags=(-DCMAKE_BUILD_TYPE=Debug -DFROST_WERROR=ON -DFROST_SANITIZE=ON -DFROST_TESTS=ON -DFROST_BENCH=OFF)
elif [[ "${1:-}" == "--clang" ]]; then
    build="$root/build-clang"
    flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFROST_WERROR=ON
           -DFROST_SANITIZE=OFF -DFROST_TESTS=ON -DFROST_BENCH=ON)
fi
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 --no-tests=error

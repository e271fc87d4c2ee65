#!/usr/bin/env bash
# The page's tests in headless Chromium (Debian's, driven by playwright-core):
# builds the page with scripts/run-web.sh --build (installing what it needs),
# then runs tests/web with node's test runner against the native build's
# frostplay and frostmix.004.
#
#   scripts/run-web-tests.sh [NATIVE_BUILD_DIR]    (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native="$(realpath -m "${1:-$root/build}")"
FROST_NATIVE_BUILD="$native" "$root/scripts/run-web.sh" --build
# The native programs the pages are compared with (frostmix, frostplay and
# the module); up to date already after the native build.
if [[ ! -f "$native/build.ninja" && ! -f "$native/Makefile" ]]; then
    cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$native" --parallel "$(nproc)" --target frostmix_all
# The EMS page frame as the web build keeps it (copies with snapshots),
# built natively and run through the EMS manager's tests.
copies="$root/build-web/ems-copies"
cmake -S "$root" -B "$copies" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFROST_WERROR=ON \
    -DFROST_TESTS=ON -DFROST_BENCH=OFF -DFROST_EMS_COPIES=ON >/dev/null
cmake --build "$copies" --parallel "$(nproc)" --target blaster_ems
"$copies/out/blaster_ems" --gtest_brief=1

cd "$root"
export FROST_WEB_SITE="$root/build-web/site"
export FROST_NATIVE_OUT="$native/out"
export NODE_PATH="$root/build-web/node/node_modules"
exec node --test tests/web/*.test.js

#!/usr/bin/env bash
# Sets up, builds and runs every test: GCC in Release (-O3) with line
# tables (-g1), into build/. With --clang: the same tests built by Clang in
# Release under the address and undefined-behaviour sanitizers, into
# build-clang/ (the fuzz targets' build as well, see scripts/fuzz.sh). With
# --sanitize: the same tests in a GCC Debug build under those sanitizers,
# into build-sanitize/. scripts/configs.sh has the configurations.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/configs.sh"
case "${1:-}" in
    "") frost_config gcc ;;
    --clang) frost_config clang ;;
    --sanitize) frost_config sanitize ;;
    *)
        echo "usage: scripts/run-tests.sh [--clang | --sanitize]" >&2
        exit 2
        ;;
esac
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 --no-tests=error
# The page's browser tests too, in the default build, where the web
# toolchain is installed (scripts/run-web.sh installs it; CI runs them as a
# stage of their own and sets FROST_WEB_TESTS=0 here).
if [[ -z "${1:-}" && "${FROST_WEB_TESTS:-1}" != 0 ]] && command -v emcc >/dev/null && command -v chromium >/dev/null; then
    "$root/scripts/run-web-tests.sh" "$build"
fi

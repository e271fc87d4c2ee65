#!/usr/bin/env bash
# Builds the page (the PC and the module player compiled to WebAssembly,
# with the static files of web/) into build-web/site/, serves it on
# localhost and prints the address.
#
#   scripts/run-web.sh [--build] [--port N]
#
# --build stops after building. Installs what the web build needs first:
# Debian's emscripten (and binaryen, clang, lld through it), chromium and
# chromium-driver for the browser tests, libsoxr's Debian source (built
# here for WebAssembly, scalar) and playwright-core from npm.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-web"
port=8021
serve=1
while (($#)); do
    case "$1" in
        --build) serve=0 ;;
        --port) port="$2"; shift ;;
        *) echo "usage: scripts/run-web.sh [--build] [--port N]" >&2; exit 2 ;;
    esac
    shift
done

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

# ---- Debian packages
packages=(emscripten chromium chromium-driver dpkg-dev cmake ninja-build python3 npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm: any npm on the PATH does (the machine's node may not be Debian's).
if command -v npm >/dev/null; then
    missing=("${missing[@]/npm/}")
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | grep -v '^$' || true)
if ((${#missing[@]})); then
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# emcc runs its tools under node and looks for Debian's node modules there.
export NODE_PATH=/usr/share/nodejs

mkdir -p "$build"

# ---- libsoxr for WebAssembly, from Debian's source, scalar (no SIMD, no OpenMP)
soxr="$build/soxr"
if [[ ! -f "$soxr/lib/libsoxr.a" ]]; then
    src="$build/soxr-src"
    mkdir -p "$src"
    if ! ls -d "$src"/libsoxr-*/ >/dev/null 2>&1; then
        if ! (cd "$src" && apt-get source libsoxr); then
            # No source lists yet: add Debian's, beside its binary ones.
            list=/etc/apt/sources.list.d/frostmix-web-src.sources
            printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
                'Suites: bookworm bookworm-updates' 'Components: main' \
                'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $SUDO tee "$list" >/dev/null
            $SUDO apt-get update
            (cd "$src" && apt-get source libsoxr)
        fi
    fi
    dir="$(ls -d "$src"/libsoxr-*/ | head -1)"
    emcmake cmake -S "$dir" -B "$build/soxr-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF \
        -DBUILD_EXAMPLES=OFF -DWITH_CR32S=OFF -DWITH_CR64S=OFF -DWITH_VR32=OFF \
        -DCMAKE_INSTALL_PREFIX="$soxr" -Wno-dev >/dev/null
    cmake --build "$build/soxr-build" --parallel "$(nproc)" >/dev/null
    cmake --install "$build/soxr-build" >/dev/null
fi

# ---- playwright-core (the browser tests drive Debian's chromium with it)
if [[ ! -d "$build/node/node_modules/playwright-core" ]]; then
    mkdir -p "$build/node"
    npm install --silent --no-audit --no-fund --prefix "$build/node" playwright-core@1.66.1
fi

# ---- the native build the demo page takes its art, image files and module
# from (the art generator is a host program); scripts/install-deps.sh
# installs what it needs.
native="${FROST_NATIVE_BUILD:-$root/build}"
if [[ ! -f "$native/out/frostmix.004" || ! -f "$native/out/frostmix.001" ]]; then
    "$root/scripts/install-deps.sh"
    if [[ ! -f "$native/build.ninja" ]]; then
        cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$native" --parallel "$(nproc)" --target frostart frostmix_module frosttitle frostwriter \
        frostendpicture frostplay
fi

# ---- the page
emcmake cmake --preset web -S "$root" -DFROST_WEB_NATIVE_BUILD="$native" >/dev/null
cmake --build "$build/wasm" --parallel "$(nproc)"
rm -rf "$build/site"
cp -r "$build/wasm/site" "$build/site"
echo "The page is in $build/site/"

if ((serve)); then
    echo "Serving it at http://localhost:$port/ (Ctrl-C stops)"
    cd "$build/site"
    exec python3 -m http.server --bind 127.0.0.1 "$port"
fi

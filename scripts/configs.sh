# The CMake configurations of the test builds, sourced by run-tests.sh and
# fuzz.sh so that both use one Clang build. frost_config NAME sets `build`
# (the folder, under $root) and `flags` (CMake's arguments) for NAME:
#   gcc       GCC, Release (-O3) with line tables (-g1: backtraces name
#             functions, files and lines; full -g costs half as much again
#             in compile time), the benchmarks too: the README's tests, and
#             GCC's warnings at -O3 as a user's Release build has them.
#   clang     Clang, Release with line tables (-g1), the address and
#             undefined-behaviour sanitizers and libFuzzer's coverage, the
#             tests, benchmarks and fuzz targets: Clang's warnings, every
#             test under the sanitizers, and the objects of the fuzz targets.
#   sanitize  GCC, Debug, the address and undefined-behaviour sanitizers.
# All stop at a warning.
frost_config() {
    case "$1" in
        gcc)
            build="$root/build"
            flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1
                   -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DFROST_WERROR=ON -DFROST_SANITIZE=OFF
                   -DFROST_FUZZ=OFF -DFROST_TESTS=ON -DFROST_BENCH=ON)
            ;;
        clang)
            build="$root/build-clang"
            flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1
                   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFROST_WERROR=ON -DFROST_FUZZ=ON
                   -DFROST_TESTS=ON -DFROST_BENCH=ON)
            ;;
        sanitize)
            build="$root/build-sanitize"
            flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DFROST_WERROR=ON
                   -DFROST_SANITIZE=ON -DFROST_FUZZ=OFF -DFROST_TESTS=ON -DFROST_BENCH=OFF)
            ;;
        *)
            echo "unknown build '$1'" >&2
            return 2
            ;;
    esac
}

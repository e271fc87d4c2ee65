#!/usr/bin/env bash
# Sets up, builds and runs the demo: in a window where a display exists,
# otherwise through the headless recorder (WAV, screenshots and a report).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFROST_SANITIZE=OFF
cmake --build "$build" --parallel "$(nproc)" --target frostmix_all
out="$build/out"
# --headless records even where a display is named (frostmix asks for it
# when the display named opens no window).
why="No display"
for arg in "$@"; do
    if [[ "$arg" == --headless ]]; then why="Asked for --headless"; fi
done
if [[ "$why" == "No display" && -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec "$out/frostmix" "$@"
fi
rec="$root/recording"
mkdir -p "$rec"
"$out/frostmix" --headless --keys "7*space,esc,enter" \
    --wav "$rec/frostmix.wav" --report "$rec/report.json" \
    --screenshot "3=$rec/title.png" --screenshot "29=$rec/writer.png" --screenshot "197=$rec/end.png" \
    "$@" || status=$?
echo "$why: ran the headless recorder. Sound: $rec/frostmix.wav, report: $rec/report.json, screenshots: $rec/*.png"
exit "${status:-0}"

#!/usr/bin/env bash
# Makes the log viewer's pictures of its measurements for the README
# (docs/scrivane-view-timing.png, docs/scrivane-view-spectrum.png): a raw log
# of four known signals at 20 kHz (a 50 Hz sine, a 440 Hz triangle, a
# 997 Hz square wave high for 30 % through an RC input, two sines at 1.2 and
# 3.3 kHz), shown under a virtual X server, the cursors set by clicks, the
# view zoomed in at A by the wheel, the Timing and Spectrum tab and the
# spectrum window opened by their keys, the screen taken with ImageMagick. Needs the default build, Debian's Python
# with NumPy, xvfb-run, xdotool and ImageMagick (scripts/deps.sh x11).
#
#   scripts/spectrum-shots.sh [folder]   (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs}"
viewer=build/default/bin/scrivane-view
[ -x "$viewer" ] || { echo "spectrum-shots.sh: build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/20261216_030502 20000 Hz @ 1 Raw.bin"
/usr/bin/python3 - "$log" <<'PY'
import sys
import numpy as np
rate = 20000.0
n = int(rate * 10)
t = np.arange(n) / rate
rng = np.random.default_rng(1)
def rc(x, tau):
    # An RC input's first-order low-pass rounds the square wave's edges.
    a = np.exp(-1 / (rate * tau))
    y = np.empty_like(x)
    acc = x[0]
    for i in range(len(x)):
        acc = a * acc + (1 - a) * x[i]
        y[i] = acc
    return y
volts = {
    0: 2.0 * np.sin(2 * np.pi * 50 * t) + 0.01 * rng.standard_normal(n),
    8: rc(np.where((t * 997) % 1 < 0.3, 1.5, -1.5), 60e-6) + 0.005 * rng.standard_normal(n),
    1: 1.5 * (2 * np.abs(2 * ((t * 440) % 1) - 1) - 1) + 0.002 * rng.standard_normal(n),
    9: np.sin(2 * np.pi * 1200 * t) + 0.3 * np.sin(2 * np.pi * 3300 * t + 1)
       + 0.02 * rng.standard_normal(n),
}
# A scan's words: channels 0, 8, 1, 9; range 1 (+-5 V) in the gain bits.
words = np.empty((n, 4), dtype=np.uint32)
for place, channel in enumerate([0, 8, 1, 9]):
    counts = np.clip(np.round(volts[channel] * 32768 / 5), -32768, 32767).astype(np.int16)
    words[:, place] = ((channel % 8) << 20) | (1 << 16) | counts.view(np.uint16).astype(np.uint32)
words.astype("<u4").tofile(sys.argv[1])
PY
export XDG_CACHE_HOME="$work/cache"
export VIEWER="$viewer" LOG="$log" WORK="$work"
xvfb-run -a -s "-screen 0 2120x830x24" bash -c '
    set -euo pipefail
    "$VIEWER" "$LOG" &
    viewer=$!
    main=$(timeout 60 xdotool search --sync --onlyvisible --name "Raw.bin - Log Viewer" | head -1)
    xdotool windowmove "$main" 0 0
    sleep 2
    # Cursor A, then B, in the first lane; the timing tab (Alt+T).
    xdotool mousemove --window "$main" 330 160 click 1
    xdotool mousemove --window "$main" 560 160 click 3
    # A closer look at A: the wheel zooms around the pointer.
    xdotool mousemove --window "$main" 330 160 click --repeat 26 --delay 30 4
    xdotool mousemove --window "$main" 1000 700
    xdotool key --window "$main" alt+t
    sleep 1
    xdotool key --window "$main" s
    spectrum=$(timeout 60 xdotool search --sync --onlyvisible --name "^Spectrum - Log Viewer" | head -1)
    xdotool windowmove "$spectrum" 1110 0
    xdotool windowsize "$spectrum" 1010 820
    xdotool key --window "$spectrum" alt+l
    sleep 3
    import -window root "$WORK/screen.png"
    kill "$viewer"
'
convert "$work/screen.png" -crop 1100x820+0+0 +repage "$out/scrivane-view-timing.png"
convert "$work/screen.png" -crop 1010x820+1110+0 +repage "$out/scrivane-view-spectrum.png"
echo "Wrote $out/scrivane-view-timing.png and $out/scrivane-view-spectrum.png"

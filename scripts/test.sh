#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   scripts/test.sh [preset]
# preset: default (the default), asan, tsan, i386, win64 or win32.
# i386 is the 32-bit build; where the kernel cannot run i386 programs, its
# tests run through qemu-user. win64 and win32 are the Windows builds
# (MinGW-w64); their tests run under wine, in a wine prefix in the build
# folder, with one wine server kept running for the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

case "$preset" in
i386) scripts/deps.sh i386 ;;
win64 | win32) scripts/deps.sh windows ;;
*) scripts/deps.sh ;;
esac
case "$preset" in
i386)
    # Its log files are compared with those of the 64-bit build's tool.
    cmake --preset default >/dev/null
    cmake --build --preset default --target crossbuild_log
    ;;
win64 | win32)
    # Its log files are compared with those of the Linux build's tool.
    cmake --preset default >/dev/null
    cmake --build --preset default --target crossbuild_threads
    ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

case "$preset" in
win64 | win32)
    if [ "$preset" = win32 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
        # wine32 under qemu-i386 works but starts each process in minutes
        # (qemu's address-space search under wine's reservations).
        echo "test.sh: win32 built; its tests need a kernel that runs i386 programs" \
            "(wine32), and this one does not: not run." >&2
        exit 0
    fi
    export WINEPREFIX="$PWD/build/$preset/wine"
    # One wine server for the suite, and a first program run before the
    # tests: it makes the prefix and starts wine's own processes, which stay
    # with the server. Both with their descriptors away from ctest's pipes,
    # which wine's processes would otherwise hold open.
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
    cmake/wine-run.sh "$preset" "build/$preset/bin/voxtrel_probe.exe" </dev/null >/dev/null 2>&1 ||
        true
    ctest --preset "$preset" -j "$(nproc)"
    ;;
*)
    QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j "$(nproc)"
    ;;
esac

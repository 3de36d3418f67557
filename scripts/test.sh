#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   scripts/test.sh [preset]
# preset: default (the default), asan, tsan, i386, win64 or win32.
# i386 is the 32-bit build; where the kernel cannot run i386 programs, its
# tests run through qemu-user. win64 and win32 are the Windows builds
# (MinGW-w64) with Qt for Windows from scripts/qt-mingw.sh (unpacked from
# the prebuilt archive, else built from Debian's source: about 40 min); their
# tests run under wine on a virtual X server (cmake/wine-ctest.sh).
# DAQ_QT_MINGW_PREBUILT_ONLY=1 never builds Qt: without the archive the
# Windows build goes without its windows (the threads, formats and board).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

case "$preset" in
i386) scripts/deps.sh i386 ;;
win64 | win32) scripts/deps.sh windows ;;
*) scripts/deps.sh ;;
esac
case "$preset" in
i386 | win64 | win32)
    # HDF5 of the exports for analysis tools.
    scripts/export-libs.sh "$preset"
    ;;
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
    cmake --build --preset default --target crossbuild_threads crossbuild_log
    ;;
esac
configure=()
case "$preset" in
win64 | win32)
    qt_status=0
    if [ "${DAQ_QT_MINGW_PREBUILT_ONLY:-0}" = 1 ]; then
        scripts/qt-mingw.sh "$preset" --prebuilt-only || qt_status=$?
    else
        scripts/qt-mingw.sh "$preset" || qt_status=$?
    fi
    case "$qt_status" in
    0) configure=(-DDAQ_WITH_QT=ON) ;;
    3)
        echo "test.sh: $preset without Qt for Windows: the windows and their tests are left out." >&2
        configure=(-DDAQ_WITH_QT=OFF)
        ;;
    *) exit "$qt_status" ;;
    esac
    ;;
esac
cmake --preset "$preset" "${configure[@]}" >/dev/null
cmake --build --preset "$preset"

case "$preset" in
win64 | win32)
    if [ "$preset" = win32 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
        # wine32 under qemu-i386 works but starts each process in minutes
        # (qemu's address-space search under wine's reservations). What the
        # programs carry is checked without running them (tests/windows).
        if [ -d "build/$preset/tests/windows" ]; then
            ctest --test-dir "build/$preset/tests/windows" --output-on-failure
        fi
        echo "test.sh: win32 built; its tests under wine need a kernel that runs i386" \
            "programs (wine32), and this one does not: not run." >&2
        exit 0
    fi
    # The windows are real ones under wine: a virtual X server for them.
    xvfb-run -a -s "-screen 0 1280x1024x24" cmake/wine-ctest.sh "$preset" -j "$(nproc)"
    ;;
*)
    QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j "$(nproc)"
    ;;
esac

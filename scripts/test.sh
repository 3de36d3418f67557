#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   scripts/test.sh [preset]     preset: default (the default), asan, tsan or i386
# i386 is the 32-bit build; where the kernel cannot run i386 programs, its
# tests run through qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

case "$preset" in
i386) scripts/deps.sh i386 ;;
*) scripts/deps.sh ;;
esac
if [ "$preset" = i386 ]; then
    # Its log files are compared with those of the 64-bit build's tool.
    cmake --preset default >/dev/null
    cmake --build --preset default --target crossbuild_log
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j "$(nproc)"

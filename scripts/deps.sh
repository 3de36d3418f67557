#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with, skipping
# what is already there. Both the run and the test command call it; this is
# the one list of packages.
set -euo pipefail

PACKAGES=(
    build-essential
    cmake
    ninja-build
    pkg-config
    qt6-base-dev
    libgl-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    fonts-dejavu-core
)

# Extra groups: "x11" for looking at windows under a virtual X server.
for group in "$@"; do
    case "$group" in
    x11) PACKAGES+=(xvfb xauth xdotool imagemagick x11-utils) ;;
    *) echo "deps.sh: unknown package group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

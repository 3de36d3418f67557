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
    qt6-svg-dev
    libgl-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    fonts-dejavu-core
    locales
    libhdf5-dev
    zlib1g-dev
    python3-h5py
    python3-numpy
    sigrok-cli
    python3-dev
    pybind11-dev
    python3-pytest
    python3-xarray
    python3-netcdf4
    netcdf-bin
    octave
    octave-netcdf
    libfftw3-dev
)

# Extra groups: "x11" for looking at windows under a virtual X server;
# "i386" for the 32-bit build (multiarch i386 libraries, -m32, and qemu-user
# to run 32-bit programs on a kernel that cannot); "package" for building and
# checking the Debian package (dpkg-shlibdeps, help2man for the manual pages,
# lintian, the menu entry validator and an SVG renderer for the icons, the
# file-type database's tools and gio, which read the log viewer's file types
# back as a file manager does);
# "windows" for the Windows builds (MinGW-w64 compilers, GoogleTest's
# sources, wine for 64-bit and 32-bit programs, qemu-user for wine's 32-bit
# loader on a kernel that cannot run i386 programs, a virtual X server for
# the windows under wine, the programs' icons from their pictures (an SVG
# renderer and icoutils, whose wrestool also reads them back), NSIS for the
# installer, and zlib for MinGW, for the exports and HDF5 built by
# scripts/export-libs.sh); "qt-mingw" for building Qt for Windows from
# Debian's source package (scripts/qt-mingw.sh); "bench" for the benchmark
# scripts' tools (bc, time) and the peer tool they compare with
# (sigrok-cli), not needed to build or test. The base list has the HDF5 library
# and zlib of the exports, and the tools their tests read them back
# with (h5py, NumPy, sigrok-cli), the Python module's build (pybind11) and
# its tests (pytest), the readers of the netCDF-4 export (xarray with
# netCDF4, ncdump, Octave's netcdf package), and FFTW for the viewer's
# spectrum; "fuzz" has clang and its libFuzzer for tests/fuzz.
need_i386=0
for group in "$@"; do
    case "$group" in
    x11) PACKAGES+=(xvfb xauth xdotool imagemagick x11-utils) ;;
    package) PACKAGES+=(dpkg-dev file help2man lintian desktop-file-utils librsvg2-bin
        shared-mime-info libglib2.0-bin libxml2-utils) ;;
    bench) PACKAGES+=(time bc) ;;
    fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
    windows)
        need_i386=1
        PACKAGES+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
            wine wine64 wine32:i386 qemu-user xvfb xauth librsvg2-bin icoutils nsis libz-mingw-w64-dev)
        ;;
    qt-mingw) PACKAGES+=(qt6-base-dev-tools dpkg-dev xz-utils) ;;
    i386)
        need_i386=1
        PACKAGES+=(g++-multilib qemu-user
            qt6-base-dev:i386 qt6-svg-dev:i386 libgl-dev:i386 libgtest-dev:i386 libgmock-dev:i386
            libbenchmark-dev:i386 zlib1g-dev:i386 libhdf5-103-1:i386 libhdf5-hl-100:i386 libfftw3-dev:i386)
        ;;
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
if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"

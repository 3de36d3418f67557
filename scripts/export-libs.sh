#!/usr/bin/env bash
# HDF5 for the exports for analysis tools (lib/export) for the Windows
# builds and the 32-bit Linux build, in build/export-libs/<preset> (the
# win64, win32 and i386 presets look there). zlib, the exports' other
# library, is Debian's (for MinGW: libz-mingw-w64-dev).
#   scripts/export-libs.sh win64|win32|i386 [--pack]
#
# i386: HDF5's library comes as Debian's i386 package (libhdf5-103-1:i386);
# its headers are in libhdf5-dev, which cannot be installed beside the 64-bit
# one, and its high-level library (the dimension scales) in libhdf5-hl-100,
# so both are taken out of their i386 packages, with a pkg-config file.
#
# Debian packages no HDF5 for MinGW. It is built from Debian's own source
# package, the version of the Linux build's libhdf5-dev, with the MinGW-w64
# compilers and Debian's zlib for MinGW: the C library and its high-level
# library (the dimension scales) only, no tools, tests, Fortran or C++. Its build
# runs programs of its own to learn the target's types; they run under wine.
# A 32-bit one needs wine's 32-bit loader, an i386 program: where the kernel
# cannot run i386 programs (qemu-user would take hours for them), the 32-bit
# build goes without HDF5 and says so. Quick when the libraries are there.
#
# The build takes minutes (HDF5's configuration above all: about 8 minutes
# of CPU for win64). As for Qt, a prebuilt copy is unpacked instead when it
# is there: export-libs-<versions>-<triplet>.tar.gz in
# DAQ_EXPORT_LIBS_ARCHIVES, by default the folder shared/windows beside the
# clone. --pack writes that archive of the built libraries into
# build/export-libs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

preset=${1:-}
pack=0
[ "${2:-}" = --pack ] && pack=1
case "$preset" in
win64) arch=x86_64 ;;
win32) arch=i686 ;;
i386)
    dest=$root/build/export-libs/i386
    [ -f "$dest/pkgconfig/hdf5.pc" ] && [ -e "$dest/lib/libhdf5_serial_hl.so" ] &&
        [ -e /usr/lib/i386-linux-gnu/libhdf5_serial_hl.so.100 ] && exit 0
    scripts/deps.sh i386
    rm -rf "$dest"
    mkdir -p "$dest/pkgconfig"
    (cd "$dest" && apt-get download -qq "libhdf5-dev:i386=$(dpkg-query -W -f='${Version}' libhdf5-dev)")
    dpkg-deb -x "$dest"/libhdf5-dev_*_i386.deb "$dest/root"
    rm "$dest"/libhdf5-dev_*_i386.deb
    # The libraries are the installed ones (libhdf5-103-1:i386 and
    # libhdf5-hl-100:i386, from scripts/deps.sh), by their SONAMEs.
    mkdir -p "$dest/lib"
    ln -s /usr/lib/i386-linux-gnu/libhdf5_serial.so.103 "$dest/lib/libhdf5_serial.so"
    ln -s /usr/lib/i386-linux-gnu/libhdf5_serial_hl.so.100 "$dest/lib/libhdf5_serial_hl.so"
    cat >"$dest/pkgconfig/hdf5.pc" <<EOT
Name: hdf5
Description: HDF5 (Debian's i386 library, the headers of its i386 development package)
Version: $(dpkg-query -W -f='${Version}' libhdf5-dev)
Cflags: -I$dest/root/usr/include/hdf5/serial
Libs: -L$dest/lib -lhdf5_serial
EOT
    echo "export-libs.sh: HDF5 for i386 in $dest"
    exit 0
    ;;
*) echo "export-libs.sh: usage: export-libs.sh win64|win32|i386" >&2; exit 2 ;;
esac
triplet=$arch-w64-mingw32
dest=$root/build/export-libs/$preset
work=$root/build/export-libs/work/$preset
sources=$root/build/export-libs/sources

# The sources of the Linux build's versions.
source_of() { # package of the library -> its source package's version
    dpkg-query -W -f='${source:Version}\n' "$1" | head -1
}
scripts/deps.sh windows
archive=export-libs-hdf5-hl_$(source_of libhdf5-dev)-$triplet.tar.gz
archives=${DAQ_EXPORT_LIBS_ARCHIVES:-$(dirname "$root")/shared/windows}

want_hdf5=1
if [ "$preset" = win32 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    want_hdf5=0
fi
done_already() {
    [ "$want_hdf5" = 0 ] || [ -f "$dest/hdf5-hl.done" ]
}
if ! done_already && [ -f "$archives/$archive" ]; then
    echo "export-libs.sh: HDF5 for $triplet from $archives/$archive"
    rm -rf "$dest"
    mkdir -p "$dest"
    tar xzf "$archives/$archive" -C "$dest"
fi
if [ "$want_hdf5" = 0 ]; then
    echo "export-libs.sh: $preset without HDF5: its build runs 32-bit programs, which this" \
        "kernel cannot run" >&2
fi
if done_already; then
    if [ "$pack" = 1 ] && [ "$want_hdf5" = 1 ]; then
        tar czf "$root/build/export-libs/$archive" -C "$dest" .
        echo "export-libs.sh: $root/build/export-libs/$archive"
    fi
    exit 0
fi

start=$(date +%s)
mkdir -p "$work" "$sources"

fetch() { # source package, version, folder
    if [ ! -f "$3/CMakeLists.txt" ]; then
        echo "export-libs.sh: $1 $2 from Debian's source package"
        scripts/debian-source.sh "$1" "$2" "$3"
    fi
}
fetch hdf5 "$(source_of libhdf5-dev)" "$sources/hdf5"

cat >"$work/toolchain.cmake" <<EOT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER   $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER  $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $dest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $root/cmake/wine-run.sh $preset)
EOT
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=OFF
    -DZLIB_INCLUDE_DIR=/usr/$triplet/include -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a)

build() { # name, source folder, cmake options...
    local name=$1 src=$2
    shift 2
    local begin=$(date +%s)
    rm -rf "$work/$name"
    mkdir -p "$work/$name"
    # From the build folder: HDF5's detection programs write their findings
    # into the current folder, where it reads them back.
    (cd "$work/$name" && nice cmake -S "$src" -B . "${common[@]}" "$@") \
        >"$work/$name-configure.log" 2>&1 || { tail -20 "$work/$name-configure.log" >&2; exit 1; }
    local configured=$(date +%s)
    nice ninja -C "$work/$name" install >"$work/$name-build.log" 2>&1 ||
        { tail -20 "$work/$name-build.log" >&2; exit 1; }
    echo "export-libs.sh: $name configured in $((configured - begin)) s, built in" \
        "$(($(date +%s) - configured)) s"
    rm -rf "${work:?}/$name"
    touch "$dest/$name.done"
}

# MinGW has unistd.h but not the rest of POSIX that HDF5 takes with it
# (sys/wait.h); HDF5's Windows definitions stand in for it.
# Its detection programs under wine: one wine server for all of them,
# and the prefix made first, with descriptors away from CMake's pipes
# (wine's own processes stay with the server and would hold them open).
export WINEPREFIX=$work/wine
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
cmake/wine-run.sh "$preset" wineboot </dev/null >/dev/null 2>&1 || true
build hdf5-hl "$sources/hdf5" \
    -DBUILD_STATIC_LIBS=ON -DBUILD_TESTING=OFF -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_UTILS=OFF \
    -DHDF5_BUILD_EXAMPLES=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_CPP_LIB=OFF \
    -DHDF5_BUILD_HL_LIB=ON -DHDF5_BUILD_JAVA=OFF -DHDF5_ENABLE_Z_LIB_SUPPORT=ON \
    -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ENABLE_THREADSAFE=OFF -DHDF5_ENABLE_PARALLEL=OFF \
    -DH5_HAVE_UNISTD_H:INTERNAL=0
echo "export-libs.sh: HDF5 for $triplet in $dest ($(($(date +%s) - start)) s)"
if [ "$pack" = 1 ]; then
    tar czf "$root/build/export-libs/$archive" -C "$dest" .
    echo "export-libs.sh: $root/build/export-libs/$archive"
fi

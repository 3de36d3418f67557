#!/usr/bin/env bash
# HDF5 for the exports for analysis tools (lib/export) for the Windows
# builds and the 32-bit Linux build, and FFTW for the measurements'
# spectrum (lib/analysis) for the Windows builds, in
# build/export-libs/<preset> (the win64, win32 and i386 presets look there;
# FFTW in its folder fftw). zlib, the exports' other library, is Debian's
# (for MinGW: libz-mingw-w64-dev), and so is the 32-bit build's FFTW
# (libfftw3-dev:i386).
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
# FFTW (double precision, static) is built from Debian's fftw3 source
# package with its autotools build, which compiles the SSE2, AVX and AVX2
# transforms apart and picks them by the processor at run time (its CMake
# build compiles the whole library for the instructions asked, which a
# processor without them cannot run); its own allocator keeps the vectors
# aligned, and the 32-bit build takes Windows' 4-byte stack alignment.
#
# The build takes minutes (HDF5's configuration above all: about 8 minutes
# of CPU for win64). As for Qt, a prebuilt copy is unpacked instead when it
# is there: export-libs-<versions>-<triplet>.tar.gz (HDF5) and
# export-libs-fftw_<version>-<triplet>.tar.gz in DAQ_EXPORT_LIBS_ARCHIVES,
# by default the folder shared/windows beside the clone. --pack writes
# those archives of the built libraries into build/export-libs.
# DAQ_EXPORT_LIBS_JOBS limits the compilers run at once (default: as many
# as ninja chooses, one per processor for make).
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
fftw_dest=$dest/fftw
work=$root/build/export-libs/work/$preset
sources=$root/build/export-libs/sources
jobs=()
[ -n "${DAQ_EXPORT_LIBS_JOBS:-}" ] && jobs=(-j "$DAQ_EXPORT_LIBS_JOBS")

# The sources of the Linux build's versions.
source_of() { # package of the library -> its source package's version
    dpkg-query -W -f='${source:Version}\n' "$1" | head -1
}
scripts/deps.sh windows
archive=export-libs-hdf5-hl_$(source_of libhdf5-dev)-$triplet.tar.gz
fftw_archive=export-libs-fftw_$(source_of libfftw3-dev)-$triplet.tar.gz
archives=${DAQ_EXPORT_LIBS_ARCHIVES:-$(dirname "$root")/shared/windows}

want_hdf5=1
if [ "$preset" = win32 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    want_hdf5=0
fi
hdf5_done() {
    [ "$want_hdf5" = 0 ] || [ -f "$dest/hdf5-hl.done" ]
}
fftw_done() { [ -f "$fftw_dest/fftw.done" ]; }
if ! hdf5_done && [ -f "$archives/$archive" ]; then
    echo "export-libs.sh: HDF5 for $triplet from $archives/$archive"
    # Everything but FFTW's folder, which has an archive of its own.
    mkdir -p "$dest"
    find "$dest" -mindepth 1 -maxdepth 1 ! -name fftw -exec rm -rf {} +
    tar xzf "$archives/$archive" -C "$dest"
fi
if ! fftw_done && [ -f "$archives/$fftw_archive" ]; then
    echo "export-libs.sh: FFTW for $triplet from $archives/$fftw_archive"
    rm -rf "$fftw_dest"
    mkdir -p "$fftw_dest"
    tar xzf "$archives/$fftw_archive" -C "$fftw_dest"
fi
if [ "$want_hdf5" = 0 ]; then
    echo "export-libs.sh: $preset without HDF5: its build runs 32-bit programs, which this" \
        "kernel cannot run" >&2
fi
pack_archives() {
    if [ "$want_hdf5" = 1 ]; then
        tar czf "$root/build/export-libs/$archive" -C "$dest" --exclude=./fftw .
        echo "export-libs.sh: $root/build/export-libs/$archive"
    fi
    tar czf "$root/build/export-libs/$fftw_archive" -C "$fftw_dest" .
    echo "export-libs.sh: $root/build/export-libs/$fftw_archive"
}
if hdf5_done && fftw_done; then
    if [ "$pack" = 1 ]; then
        pack_archives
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
hdf5_done || fetch hdf5 "$(source_of libhdf5-dev)" "$sources/hdf5"
fftw_done || fetch fftw3 "$(source_of libfftw3-dev)" "$sources/fftw3"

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
    nice ninja "${jobs[@]}" -C "$work/$name" install >"$work/$name-build.log" 2>&1 ||
        { tail -20 "$work/$name-build.log" >&2; exit 1; }
    echo "export-libs.sh: $name configured in $((configured - begin)) s, built in" \
        "$(($(date +%s) - configured)) s"
    rm -rf "${work:?}/$name"
    touch "$dest/$name.done"
}

if ! hdf5_done; then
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
fi
if ! fftw_done; then
    begin=$(date +%s)
    rm -rf "$work/fftw" "$fftw_dest"
    mkdir -p "$work/fftw"
    options=(--host="$triplet" --prefix="$fftw_dest" --enable-static --disable-shared
        --disable-fortran --disable-doc --enable-sse2 --enable-avx --enable-avx2 --with-our-malloc)
    # Windows keeps a 32-bit thread's stack aligned to 4 bytes only.
    [ "$arch" = i686 ] && options+=(--with-incoming-stack-boundary=2)
    (cd "$work/fftw" && nice "$sources/fftw3/configure" "${options[@]}" \
        CC="$triplet-gcc-posix" CFLAGS="-O3") \
        >"$work/fftw-configure.log" 2>&1 || { tail -20 "$work/fftw-configure.log" >&2; exit 1; }
    configured=$(date +%s)
    nice make -j "${DAQ_EXPORT_LIBS_JOBS:-$(nproc)}" -C "$work/fftw" install \
        >"$work/fftw-build.log" 2>&1 || { tail -20 "$work/fftw-build.log" >&2; exit 1; }
    echo "export-libs.sh: fftw configured in $((configured - begin)) s, built in" \
        "$(($(date +%s) - configured)) s"
    rm -rf "${work:?}/fftw"
    touch "$fftw_dest/fftw.done"
fi
echo "export-libs.sh: libraries for $triplet in $dest ($(($(date +%s) - start)) s)"
if [ "$pack" = 1 ]; then
    pack_archives
fi

#!/usr/bin/env bash
# Qt 6 for the Windows builds (MinGW-w64): Core, Gui, Widgets, Test and the
# windows and offscreen platform plugins, in build/qt-mingw/<arch>/qt6.
#   scripts/qt-mingw.sh win64|win32 [--prebuilt-only]
#
# Debian packages no Qt for Windows. When the prebuilt archive is there
# (qt6.4.2-<triplet>.tar.gz in DAQ_QT_MINGW_ARCHIVES, by default the folder
# shared/windows beside the clone), it is unpacked; otherwise Qt is built
# from Debian's own qt6-base source package, the version of the host's Qt
# tools (qt6-base-dev-tools), with the MinGW-w64 compilers: about 40 minutes
# per architecture on two idle cores, about 2 GB of disk while it builds, 88 MB
# installed. --prebuilt-only never builds: it exits 3 when there is no
# archive. Quick when Qt is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

preset=${1:-}
prebuilt_only=0
[ "${2:-}" = --prebuilt-only ] && prebuilt_only=1
case "$preset" in
win64) arch=x86_64 ;;
win32) arch=i686 ;;
*) echo "qt-mingw.sh: usage: qt-mingw.sh win64|win32 [--prebuilt-only]" >&2; exit 2 ;;
esac
triplet=$arch-w64-mingw32
qt_version=6.4.2
# The Debian source package the prebuilt archives were built from
# (shared/windows/README.md).
prebuilt_source="qt6-base 6.4.2+dfsg-10"
dest=$root/build/qt-mingw/$preset
prefix=$dest/qt6
# Beside Qt, the source package it was built from, for the notice that the
# Windows folder carries (cmake/WindowsFolder.cmake).
source_note=debian-source

if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    if [ ! -f "$prefix/$source_note" ] && [ ! -d "$dest/work" ]; then
        echo "$prebuilt_source" >"$prefix/$source_note"
    fi
    exit 0
fi

archives=${DAQ_QT_MINGW_ARCHIVES:-$(dirname "$root")/shared/windows}
archive=$archives/qt$qt_version-$triplet.tar.gz
if [ -f "$archive" ]; then
    echo "qt-mingw.sh: Qt $qt_version for $triplet from $archive"
    rm -rf "$dest/unpack"
    mkdir -p "$dest/unpack"
    tar xzf "$archive" -C "$dest/unpack"
    echo "$prebuilt_source" >"$dest/unpack/qt6/$source_note"
    mv "$dest/unpack/qt6" "$prefix"
    rmdir "$dest/unpack"
    exit 0
fi
if [ "$prebuilt_only" -eq 1 ]; then
    echo "qt-mingw.sh: no prebuilt Qt for $triplet ($archive)" >&2
    exit 3
fi

# Built from Debian's source package. Its version must be the host tools'
# (moc, rcc and uic of qt6-base-dev-tools run for the cross build).
scripts/deps.sh windows qt-mingw
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
case "$version" in
"$qt_version"*) ;;
*) echo "qt-mingw.sh: the host's Qt tools are $version, not $qt_version" >&2; exit 1 ;;
esac
work=$dest/work
mkdir -p "$work"
echo "qt-mingw.sh: building Qt $version for $triplet from Debian's source package" \
    "(about 40 min on two idle cores; log in $work)"
start=$(date +%s)

if [ ! -f "$work/src/CMakeLists.txt" ]; then
    scripts/debian-source.sh qt6-base "$version" "$work/src"
fi

cat >"$work/toolchain.cmake" <<EOT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER   $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER  $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOT
# What the windows need and nothing more. The windows platform plugin of
# 6.4.2 does not compile without OpenGL; Debian's tarball has no wintab.h,
# which tablet events need.
cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.partial" -DBUILD_SHARED_LIBS=ON \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_opengl=ON -DFEATURE_tabletevent=OFF \
    -DINPUT_openssl=no -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >"$work/configure.log" 2>&1 ||
    { tail -20 "$work/configure.log" >&2; exit 1; }
ninja -C "$work/build" >"$work/build.log" 2>&1 || { tail -20 "$work/build.log" >&2; exit 1; }
rm -rf "$prefix.partial"
ninja -C "$work/build" install >"$work/install.log" 2>&1 ||
    { tail -20 "$work/install.log" >&2; exit 1; }
echo "qt6-base $version" >"$prefix.partial/$source_note"
# Qt's CMake files find everything relative to themselves, so the finished
# tree moves into place whole; the build tree (about 2 GB) goes.
mv "$prefix.partial" "$prefix"
rm -rf "$work/build"
echo "qt-mingw.sh: Qt for $triplet built in $(($(date +%s) - start)) s, in $prefix"

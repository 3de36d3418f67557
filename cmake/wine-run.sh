#!/bin/sh
# Runs a Windows program of the cross builds under wine:
#   wine-run.sh win64|win32 PROGRAM [ARGUMENTS...]
# The wine prefix is WINEPREFIX when set, otherwise a folder "wine" next to
# the program's "bin" folder (the build's own). Wine's own messages are off.
# Windows are shown on DISPLAY when it is set (a virtual X server for the
# window tests); console programs need none. Wine's .NET and HTML engines,
# which a new prefix would offer to download, are left out.
#
# 32-bit programs need wine32, whose loader is an i386 program. Where the
# kernel cannot start i386 programs, the loader runs under qemu-i386 from a
# folder laid out like /usr (see the end of this file), so that the processes
# wine starts itself go through qemu too.
set -eu
arch=$1
shift
if [ -z "${WINEPREFIX:-}" ]; then
    bin=$(cd "$(dirname "$1")" && pwd)
    WINEPREFIX="$(dirname "$bin")/wine"
fi
export WINEPREFIX
# A test program's list of its tests, which ctest asks for before it runs
# any test: wine now and then fails to start a program (status 1, nothing
# printed; seen once in five clean suites here), which would end the whole
# suite. A listing runs nothing, so it is asked for again.
if [ -z "${DAQ_WINE_LISTING:-}" ]; then
    case " $* " in
    *" --gtest_list_tests"*)
        for attempt in 1 2 3; do
            if listing=$(DAQ_WINE_LISTING=$attempt "$0" "$arch" "$@"); then
                printf '%s\n' "$listing"
                exit 0
            fi
        done
        exit 1
        ;;
    esac
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset WAYLAND_DISPLAY
case "$arch" in
win64) exec /usr/lib/wine/wine64 "$@" ;;
win32) ;;
*) echo "wine-run.sh: unknown architecture '$arch' (win64 or win32)" >&2; exit 2 ;;
esac

if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    exec /usr/lib/wine/wine "$@"
fi
# wine32 under qemu-i386: wine finds its libraries and data relative to its
# loader, and starts further processes with the loader of its own folder, so
# that folder gets a "wine" that starts the real loader under qemu.
shim="$WINEPREFIX.loader"
if [ ! -x "$shim/lib/wine/wine" ]; then
    mkdir -p "$shim/lib/wine"
    ln -sfn /usr/lib/i386-linux-gnu "$shim/lib/i386-linux-gnu"
    ln -sfn /usr/lib/x86_64-linux-gnu "$shim/lib/x86_64-linux-gnu"
    ln -sfn /usr/share "$shim/share"
    ln -sfn /usr/lib/wine/wineserver "$shim/lib/wine/wineserver"
    ln -sfn /usr/lib/wine/wine64 "$shim/lib/wine/wine64"
    cp /usr/lib/wine/wine "$shim/lib/wine/wine.real"
    cat >"$shim/lib/wine/wine.tmp" <<'SHIM'
#!/bin/sh
here=$(dirname "$0")
WINELOADERNOEXEC=1 exec qemu-i386 -cpu max -L / -0 "$here/wine" "$here/wine.real" "$@"
SHIM
    chmod +x "$shim/lib/wine/wine.tmp"
    mv "$shim/lib/wine/wine.tmp" "$shim/lib/wine/wine"
fi
exec "$shim/lib/wine/wine" "$@"

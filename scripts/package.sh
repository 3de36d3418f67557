#!/usr/bin/env bash
# Builds the Debian package (build/package/daq-tools_<version>_<arch>.deb) and
# checks it, without root:
#   scripts/package.sh
# - lintian finds neither an error nor a warning;
# - unpacked into a temporary folder (dpkg-deb -x), every program answers
#   --version without a display, and loads the package's own libraries
#   through its RUNPATH, not the build tree's;
# - in every program that works the board, a libVoxtrel.so put first on
#   LD_LIBRARY_PATH takes the simulated board's place;
# - the Python module imports from the unpacked package with the system's
#   Python (PYTHONPATH), loads the package's libraries and lists the boards;
# - every window program starts offscreen from its menu entry's command and is
#   still up after 3 s; the logger started so works in the documents folder;
# - the menu entries validate, the icons render at 48 px (PNGs left in
#   build/package/icons for a look), apt accepts the package's dependencies;
# - a raw log named as the logger names it is of the package's file type and
#   opens with the log viewer, which is offered for CSV logs without being
#   made their default.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

scripts/deps.sh package
cmake --preset default >/dev/null
cmake --build --preset default
rm -f build/package/*.deb
cpack --preset default
debs=(build/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in build/package"
deb="$source_dir/${debs[0]}"
version=$(dpkg-deb --field "$deb" Version)

echo "=== $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Section
dpkg-deb --contents "$deb" | awk '{ print $6 }'

echo "=== lintian"
status=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
# As root (on CI) lintian says it would rather not; it checks all the same.
grep -v '^running with root privileges' <<<"$findings" || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
echo "no error, no warning"

echo "=== dependencies"
apt-get install --simulate --no-install-recommends "$deb" >/dev/null ||
    fail "apt cannot satisfy the package's dependencies"
echo "apt can install it"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
libvoxtrel=$(find "$root" -name libVoxtrel.so)
[ -n "$libvoxtrel" ] || fail "no libVoxtrel.so in the package"
libs=$(dirname "$libvoxtrel")
[ -f "$libs/libdaqplatform.so" ] || fail "libdaqplatform.so is not beside libVoxtrel.so"
echo "=== unpacked into $root; private libraries in ${libs#"$root"}"

# A stand-in for the board maker's library, in a folder of its own.
maker="$work/maker"
mkdir -p "$maker"
cp build/default/bin/libVoxtrel.so "$maker/"

# Where the loader finds a library for a program: the path ldd reports.
resolved() { # <program> <library> [LD_LIBRARY_PATH]
    env LD_LIBRARY_PATH="${3:-}" ldd "$1" | awk -v lib="$2" '$1 == lib { print $3 }'
}

for program in "$bin"/*; do
    name=$(basename "$program")
    echo "=== $name"
    dynamic=$(readelf --dynamic "$program")
    grep -q '(RPATH)' <<<"$dynamic" && fail "$name has an RPATH, which LD_LIBRARY_PATH cannot override"
    grep -q '(RUNPATH).*\[\$ORIGIN/\.\./lib/' <<<"$dynamic" || fail "$name has no RUNPATH \$ORIGIN/../lib/..."
    # The board library matters to the programs that work the board; the log
    # viewer only reads files.
    board=0
    grep -q '(NEEDED).*\[libVoxtrel\.so\]' <<<"$dynamic" && board=1
    libraries=(libdaqplatform.so)
    [ "$board" -eq 1 ] && libraries+=(libVoxtrel.so)
    for library in "${libraries[@]}"; do
        found=$(resolved "$program" $library)
        [ "$found" -ef "$libs/$library" ] || fail "$name finds $library at '$found', not in the package"
        case "$found" in "$source_dir"/build/*) fail "$name loads $library from the build tree" ;; esac
    done
    if [ "$board" -eq 1 ]; then
        found=$(resolved "$program" libVoxtrel.so "$maker")
        [ "$found" = "$maker/libVoxtrel.so" ] ||
            fail "$name ignores libVoxtrel.so first on LD_LIBRARY_PATH (takes '$found')"
        echo "libraries: the package's; the one first on LD_LIBRARY_PATH takes their place"
    else
        echo "libraries: the package's (no board library)"
    fi

    # --version on a terminal without a display; the loader's log shows the
    # board library it really loads.
    answer=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
        LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loader" "$program" --version)
    [ "$answer" = "$name $version" ] || fail "$name --version says '$answer', not '$name $version'"
    loaded=$(grep -h 'calling init: .*libVoxtrel.so' "$work"/loader.* | sed 's/.*calling init: //' || true)
    rm -f "$work"/loader.*
    if [ "$board" -eq 1 ]; then
        [ "$loaded" -ef "$libs/libVoxtrel.so" ] || fail "$name --version loaded '$loaded'"
        echo "--version: $answer (board library ${loaded#"$root"})"
    else
        echo "--version: $answer"
    fi
done

# The Python module, from the unpacked package's dist-packages with Debian's
# Python (as /usr/bin/python3 -c "import daqtools" does once installed).
modules=("$root"/usr/lib/python3/dist-packages/daqtools.*.so)
if [ -f "${modules[0]}" ]; then
    module="${modules[0]}"
    echo "=== ${module#"$root"}"
    grep -q '(RUNPATH).*\[\$ORIGIN/\.\./\.\./' <<<"$(readelf --dynamic "$module")" ||
        fail "the Python module has no RUNPATH to the private folder"
    for library in libdaqplatform.so libVoxtrel.so; do
        found=$(resolved "$module" $library)
        [ "$found" -ef "$libs/$library" ] || fail "the Python module finds $library at '$found', not in the package"
    done
    listed=$(cd "$work" && env -u LD_LIBRARY_PATH PYTHONPATH="$root/usr/lib/python3/dist-packages" \
        /usr/bin/python3 -c 'import daqtools; print(daqtools.__version__, daqtools.__file__); print(daqtools.boards()[0])') ||
        fail "/usr/bin/python3 cannot import daqtools from the package"
    grep -q "^$version $root/usr/lib/python3/dist-packages/daqtools" <<<"$listed" ||
        fail "daqtools imported is not the package's: $listed"
    echo "import daqtools: $(tr '\n' ' ' <<<"$listed")"
else
    echo "=== no Python module in the package (built without Python's development files)"
fi

# A window program started from its menu entry: the entry's command with the
# package's bin folder first on the PATH, offscreen, in a fresh home whose
# desktop names a documents folder that does not exist yet, started from an
# unrelated folder as a launcher would. Still up after 3 s (timeout's 124).
home="$work/home"
mkdir -p "$home/.config" "$work/launcher"
mkdir -m 700 "$work/runtime"
echo 'XDG_DOCUMENTS_DIR="$HOME/Lab papers"' >"$home/.config/user-dirs.dirs"
for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") is not a valid menu entry"
    icon_name=$(sed -n 's/^Icon=//p' "$entry")
    icon="$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg"
    [ -f "$icon" ] || fail "$(basename "$entry") names icon '$icon_name', which is not in the package"
    mkdir -p build/package/icons
    rsvg-convert --width 48 --height 48 "$icon" -o "build/package/icons/$icon_name-48.png" ||
        fail "$icon does not render"

    # Exec without field codes (%f: the log viewer's file, none here).
    read -r -a command <<<"$(sed -n 's/^Exec=//p' "$entry" | sed 's/ %[a-zA-Z]//g')"
    echo "=== $(sed -n 's/^Name=//p' "$entry"): ${command[*]}"
    status=0
    (cd "$work/launcher" && exec env -u LD_LIBRARY_PATH HOME="$home" \
        XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/runtime" PATH="$bin:$PATH" \
        QT_QPA_PLATFORM=offscreen \
        timeout 3 "${command[@]}") || status=$?
    [ "$status" -eq 124 ] || fail "${command[*]} ended with status $status within 3 s"
    echo "window up for 3 s"
done
# The file types, as a file manager sees them: the desktop's databases made
# from the unpacked package alone (nothing of the system's is changed), read
# through gio with the system's types behind them (gio offers a program only
# when its command is on the PATH).
echo "=== file types"
types="$root/usr/share/mime/packages/scrivane-view.xml"
[ -f "$types" ] || fail "no shared-mime-info file for the log viewer's logs"
xmllint --noout "$types" || fail "$types is not well-formed"
# (update-mime-database notes that the folder is not among the system's: it is not meant to be.)
update-mime-database "$root/usr/share/mime" 2>/dev/null
update-desktop-database "$root/usr/share/applications"
probe="$work/probe"
mkdir -p "$probe" "$work/no-user-data"
raw_log="$probe/20261216_030502 62500 Hz @ 1 Raw.bin"
csv_log="$probe/20261216_030502 62500 Hz @ 1 All.csv"
printf '\x00\x00\x01\x00' >"$raw_log"
printf 'Ch0,Ch8\r\n' >"$csv_log"
desktop_gio() {
    env PATH="$bin:$PATH" XDG_DATA_HOME="$work/no-user-data" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_DIRS="$root/usr/share:/usr/share" gio "$@"
}
type_of() { desktop_gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
raw_type=$(type_of "$raw_log")
[ "$raw_type" = application/x-scrivane-raw-log ] || fail "a raw log is of type '$raw_type'"
csv_type=$(type_of "$csv_log")
[ "$csv_type" = text/csv ] || fail "a CSV log is of type '$csv_type', not text/csv"
raw_programs=$(desktop_gio mime "$raw_type")
grep -q '^Default application .*: scrivane-view\.desktop$' <<<"$raw_programs" ||
    fail "raw logs do not open with the log viewer: $raw_programs"
csv_programs=$(desktop_gio mime text/csv)
sed -n '/^Registered/,/^[^[:space:]]/p' <<<"$csv_programs" | grep -q 'scrivane-view\.desktop' ||
    fail "the log viewer is not offered for CSV logs: $csv_programs"
[ -z "$(find "$root" -name mimeapps.list -o -name defaults.list)" ] ||
    fail "the package sets default applications"
echo "raw logs: $raw_type, opened by the log viewer; CSV logs: $csv_type, the log viewer among Open with"

# The logger's menu entry made the documents folder (it would have ended with
# status 1 had it failed to make it its current folder).
[ -d "$home/Lab papers" ] || fail "the logger from the menu did not make the documents folder"
[ -z "$(ls -A "$work/launcher")" ] || fail "a program wrote into the launcher's folder"
echo "=== the logger from the menu works in the documents folder"
echo "=== package checked: $deb (icons at 48 px in build/package/icons)"

#!/usr/bin/env bash
# Each Windows program carries its icon and its version resource as Explorer
# reads them: both read back from the .exe with wrestool (icoutils).
#   resources_test.sh <product> <version> <publisher> \
#       [<program.exe> <icon.ico it was made with> <file description>]...
set -euo pipefail
product=$1
version=$2
publisher=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "resources_test.sh: $*" >&2
    failures=$((failures + 1))
}

# A text as the hexadecimal digits of its UTF-16LE bytes, as the resource
# holds it.
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 -v | tr -d ' \n'; }
# A 32-bit number as the hexadecimal digits of its little-endian bytes.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

IFS=. read -r major minor patch tweak <<<"$version"
file_version="$(le32 $((major << 16 | minor)))$(le32 $((${patch:-0} << 16 | ${tweak:-0})))"

while [ $# -ge 3 ]; do
    exe=$1
    icon=$2
    description=$3
    shift 3
    name=$(basename "$exe")

    # The icon, under the name Qt's windows take it by too, with the images
    # of the icon made from the menu entry's picture.
    if ! wrestool --extract --type=group_icon --name=IDI_ICON1 "$exe" >"$work/icon.ico" ||
        [ ! -s "$work/icon.ico" ]; then
        fail "$name: no icon IDI_ICON1"
    elif [ "$(icotool --list "$work/icon.ico")" != "$(icotool --list "$icon")" ]; then
        fail "$name: its icon's images are not those of $icon:" \
            "$(icotool --list "$work/icon.ico")"
    fi

    # The version resource: the numbers of the fixed part (after its
    # signature FEEF04BD and its structure version), then each text under
    # its key (the key, its zero, the padding to four bytes, the text and its
    # zero).
    if ! wrestool --extract --raw --type=version "$exe" >"$work/version.res" ||
        [ ! -s "$work/version.res" ]; then
        fail "$name: no version resource"
        continue
    fi
    bytes=$(od -An -tx1 -v "$work/version.res" | tr -d ' \n')
    grep -q "bd04effe00000100${file_version}${file_version}" <<<"$bytes" ||
        fail "$name: the file and product version numbers are not $version"
    for entry in "ProductName=$product" "ProductVersion=$version" "FileVersion=$version" \
        "FileDescription=$description" "CompanyName=$publisher" "OriginalFilename=$name"; do
        key=${entry%%=*}
        value=${entry#*=}
        grep -Eq "$(utf16 "$key")0000(0000)?$(utf16 "$value")0000" <<<"$bytes" ||
            fail "$name: $key is not '$value'"
    done
done
[ $# -eq 0 ] || fail "arguments left over: $*"
exit $((failures != 0))

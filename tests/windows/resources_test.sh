#!/usr/bin/env bash
# Each Windows program carries its icon and its version resource as Explorer
# reads them, and the application manifest Windows starts it by: each read
# back from the .exe with wrestool (icoutils), the manifest parsed as XML
# (Windows does not start a program whose manifest is not well-formed).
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

    # The manifest: run as invoker, on Windows 10 and 11, aware of each
    # monitor's DPI (Qt's own choice, which it then finds made), long paths.
    if ! wrestool --extract --raw --type=24 --name=1 "$exe" >"$work/manifest.xml" ||
        [ ! -s "$work/manifest.xml" ]; then
        fail "$name: no application manifest (resource 1 of type 24)"
    else
        problems=$(/usr/bin/python3 - "$work/manifest.xml" 2>&1 <<'PY'
import sys
import xml.etree.ElementTree as ET
asm1, asm3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
compat = "urn:schemas-microsoft-com:compatibility.v1"
ws2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
ws2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as error:
    sys.exit(f"not well-formed: {error}")
def text(path):
    found = root.find(path)
    return None if found is None else (found.text or "").strip()
problems = []
if root.tag != f"{{{asm1}}}assembly" or root.get("manifestVersion") != "1.0":
    problems.append("not an assembly manifest of version 1.0")
level = root.find(f"{{{asm3}}}trustInfo/{{{asm3}}}security/{{{asm3}}}requestedPrivileges/"
                  f"{{{asm3}}}requestedExecutionLevel")
if level is None or level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
    problems.append("no requestedExecutionLevel asInvoker")
systems = {e.get("Id") for e in root.iterfind(f"{{{compat}}}compatibility/{{{compat}}}application/"
                                              f"{{{compat}}}supportedOS")}
if "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" not in systems:
    problems.append("Windows 10 and 11 not among its supportedOS")
settings = f"{{{asm3}}}application/{{{asm3}}}windowsSettings/"
for path, value in ((f"{{{ws2016}}}dpiAwareness", "PerMonitorV2"),
                    (f"{{{ws2005}}}dpiAware", "true/pm"),
                    (f"{{{ws2016}}}longPathAware", "true")):
    if text(settings + path) != value:
        problems.append(f"{path.split('}')[1]} is not {value}")
print("; ".join(problems))
PY
        ) || problems="the manifest could not be read: $problems"
        [ -z "$problems" ] || fail "$name: its manifest: $problems"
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

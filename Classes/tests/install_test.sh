#!/bin/sh
# The program installed into a fresh prefix as a desktop program: the executable in bin, its
# desktop entry in share/applications (valid for desktop-file-validate, naming the program
# and its icon) and its icon in the hicolor theme.
# Argument: the build folder.
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/talvex-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/talvex.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/talvex.svg"
[ -x "$prefix/bin/talvex" ] || fail "no executable in bin"
[ -f "$entry" ] || fail "no desktop entry in share/applications"
[ -f "$icon" ] || fail "no icon in the hicolor theme"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate warns: $out"
grep -qx 'Exec=talvex' "$entry" || fail "the entry does not start talvex"
grep -qx 'Icon=talvex' "$entry" || fail "the entry does not name the icon"
# The entry's program is the installed one; the icon is a picture.
[ "$(basename "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | head -1)")" = talvex ] || fail "Exec"
python3 - "$icon" <<'PY' || fail "the icon is not an SVG picture"
import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
assert root.tag.endswith("svg") and len(list(root.iter())) > 3
PY
echo "installed and valid under $prefix"

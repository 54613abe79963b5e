#!/usr/bin/env bash
# `cmake --install` of the build tree into a prefix of the test's own: every file an
# installed Hostwarden needs is where the desktop, the manual reader and systemd look
# for it, and each passes its format's own validator.
#
# usage: install_tree.sh BUILD-DIR WORK-DIR DESKTOP(0|1)
set -euo pipefail
build=$1 work=$2 desktop=$3

source "$(dirname "$0")/../support/script_support.sh"
require_tools desktop-file-validate appstreamcli systemd-analyze man groff

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}

program="$prefix/bin/hostwarden"
unit="$prefix/lib/systemd/system/hostwarden.service"
page="$prefix/share/man/man1/hostwarden.1"
files=("$program" "$prefix/share/hostwarden/Hostwarden.html" "$page" "$unit")
if [ "$desktop" = 1 ]; then
  files+=("$prefix/share/applications/hostwarden.desktop" "$prefix/share/icons/hicolor/scalable/apps/hostwarden.svg")
  for size in 16 22 24 32 48 64 128 256; do
    files+=("$prefix/share/icons/hicolor/${size}x${size}/apps/hostwarden.png")
  done
  metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
  files+=("${metainfo[0]}")
fi
for f in "${files[@]}"; do
  [ -f "$f" ] || fail "missing ${f#"$work"/}"
done
[ -x "$program" ] || fail "bin/hostwarden is not executable"
"$program" --version | grep -q Hostwarden || fail "the installed program does not run"

if [ "$desktop" = 1 ]; then
  entry="$prefix/share/applications/hostwarden.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli validate ${metainfo[0]}"
  # The software centre opens the menu entry that the AppStream data names, and the
  # menu shows the icon the entry names.
  grep -q '<launchable type="desktop-id">hostwarden.desktop</launchable>' "${metainfo[0]}" ||
    fail "the AppStream data does not launch hostwarden.desktop"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon for the desktop entry"
  # A panel takes an icon from the folder of its size: each picture must be that size.
  for size in 16 22 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/hostwarden.png"
    [ -f "$png" ] || continue
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    if [ "$w" != "$size" ] || [ "$h" != "$size" ]; then fail "${size}x${size}/apps/hostwarden.png is ${w}x${h}"; fi
  done
fi

# The manual page: it renders without a complaint, and it covers every command and
# option that --help names.
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff cannot render the manual page"
[ -z "$warnings" ] || fail "groff: $warnings"
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$page" || fail "mandoc -T lint $page"
fi
rendered=$(env MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page"
grep -q '^NAME' <<<"$rendered" || fail "man -l shows no NAME section"
source_text=$(sed 's/\\-/-/g' "$page")
commands=$("$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$commands" ] || fail "no commands found in hostwarden --help"
for c in $commands; do
  grep -qE -- "(^|[^a-z-])$c([^a-z-]|$)" <<<"$source_text" || fail "the manual page does not describe $c"
done

# The service: systemd accepts it, and it runs the installed program headless.
systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit"
grep -qx "ExecStart=$program --headless" "$unit" || fail "the service does not start $program --headless"
# It keeps its sandbox: systemd's own exposure score (0 to 10; this unit has 1.7 with
# systemd 252) stays at 1.7 or below, so that losing any one protection shows here.
systemd-analyze security --offline=yes --threshold=17 --no-pager "$unit" >"$work/security.txt" 2>&1 || {
  grep -E '^✗' "$work/security.txt" | head -20
  fail "the service's exposure rose: $(tail -n 1 "$work/security.txt")"
}

# The help command finds the manual in share/hostwarden/ beside bin/ (ui/HelpFile.cpp).
[ -f "$(dirname "$program")/../share/hostwarden/Hostwarden.html" ] || fail "no manual in ../share/hostwarden from bin/"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed tree in $prefix: every file present and valid"

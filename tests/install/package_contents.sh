#!/usr/bin/env bash
# scripts/package on the build tree as it stands: the package holds every file of an
# installed Hostwarden where Debian 12 looks for it, names the libraries the program
# links as its dependencies, and its install grants CAP_NET_RAW.
#
# usage: package_contents.sh SOURCE-DIR BUILD-DIR WORK-DIR
set -euo pipefail
source_dir=$1 build=$2 work=$3

source "$(dirname "$0")/../support/script_support.sh"
require_tools dpkg-deb dpkg-shlibdeps

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
deb=$(env TMPDIR="$work" "$source_dir/scripts/package" --build-dir "$build" --out "$work" --no-build --no-lintian | tail -n 1)
[ -f "$deb" ] || {
  echo "FAIL: scripts/package made no package"
  exit 1
}

contents=$(dpkg-deb -c "$deb")
# Owner, mode and path of each file that must be there.
expected=(
  "-rwxr-xr-x root/root ./usr/bin/hostwarden"
  "-rw-r--r-- root/root ./lib/systemd/system/hostwarden.service"
  "-rw-r--r-- root/root ./usr/share/man/man1/hostwarden.1.gz"
  "-rw-r--r-- root/root ./usr/share/hostwarden/Hostwarden.html"
  "-rw-r--r-- root/root ./usr/share/doc/hostwarden/copyright"
  "-rw-r--r-- root/root ./usr/share/doc/hostwarden/changelog.gz"
  "-rw-r--r-- root/root ./usr/share/applications/hostwarden.desktop"
  "-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/hostwarden.svg"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/hostwarden.png")
done
listing=$(awk '{print $1, $2, $NF}' <<<"$contents")
for line in "${expected[@]}"; do
  grep -qxF -- "$line" <<<"$listing" || fail "the package lacks: $line"
done
grep -qE '^-rw-r--r-- root/root \./usr/share/metainfo/[a-z0-9.]+\.metainfo\.xml$' <<<"$listing" ||
  fail "the package has no AppStream data"
# Nothing of the build machine or of the install prefix of the tests.
grep -vE ' \./(usr/(bin|share)|lib/systemd)(/|$)| \./$| \./usr/$| \./lib/$' <<<"$listing" &&
  fail "the package holds files outside usr/bin, usr/share and lib/systemd"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6network6 libsqlite3-0 libssl3 libsecret-1-0 libasound2 libcap2-bin; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = hostwarden ] || fail "the package is not named hostwarden"

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  dash -n "$work/control/$script" || fail "$script is no valid sh script"
done
grep -q 'setcap cap_net_raw+ep /usr/bin/hostwarden' "$work/control/postinst" || fail "postinst grants no CAP_NET_RAW"
dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/hostwarden --headless' "$work/root/lib/systemd/system/hostwarden.service" ||
  fail "the service does not start /usr/bin/hostwarden --headless"
zcat "$work/root/usr/share/man/man1/hostwarden.1.gz" | grep -q '^\.TH HOSTWARDEN 1' || fail "the manual page is no page of section 1"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $deb: contents, Depends and maintainer scripts as expected"

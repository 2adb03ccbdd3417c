#!/usr/bin/env bash
# Makes the Linux package from the release build in build/ (cpack -G DEB) and checks it as
# Debian's tools and a user would: lintian, the desktop entry and AppStream validators and
# the man pages' render on the package's own files; then installs it with dpkg, runs the
# installed programs, finds every file where it belongs, and removes the package again,
# which must leave none of its files. A machine where pelmora is installed already is left
# as it is (the install part is then skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
app_id=example.pelmora.Converter
# lintian warnings that stay, each with its reason in the README (section Packages).
allowed_warnings="syntax-error-in-debian-changelog"

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$build/packages"
if ! (cd "$build" && cpack -G DEB) >"$build/cpack-deb.log" 2>&1; then
  cat "$build/cpack-deb.log"
  exit 1
fi
deb="$(ls "$build"/packages/pelmora_*_amd64.deb)"
version="$(dpkg-deb -f "$deb" Version)"
echo "== The Linux package: $deb"
dpkg-deb -f "$deb" Depends | sed 's/^/  depends on: /'
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# lintian: no error, and no warning but those the README explains.
lintian_out="$tmp/lintian.txt"
lintian --display-info "$deb" >"$lintian_out" 2>&1 || true
sed '/running with root privileges is not recommended/d; s/^/  lintian: /' "$lintian_out"
grep -q '^E: ' "$lintian_out" && fail "lintian reports errors"
# The programs are built hardened (cmake/Hardening.cmake): not even a note says otherwise.
grep -q '^[EWI]: [^ ]* hardening-' "$lintian_out" && fail "lintian finds the programs not hardened"
while read -r tag; do
  [[ " $allowed_warnings " == *" $tag "* ]] || fail "lintian warning $tag is neither fixed nor explained"
done < <(sed -n 's/^W: [^ ]* \([^ ]*\).*/\1/p' "$lintian_out")

# The package's own files, as dpkg would unpack them.
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$tmp/appstream.txt" 2>&1 ||
  { cat "$tmp/appstream.txt"; fail "appstreamcli validate"; }
echo "  desktop entry and metainfo: valid"
pages=(man1/pelmora-convert.1.gz man1/pelmora.1.gz ja/man1/pelmora-convert.1.gz ja/man1/pelmora.1.gz)
for page in "${pages[@]}"; do
  [ -f "$root/usr/share/man/$page" ] || fail "the package has no man page $page"
  # Japanese needs a UTF-8 device; the render must give no warning at all.
  said="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page" 2>&1 >/dev/null)"
  [ -z "$said" ] || fail "man --warnings on $page: $said"
done
echo "  man pages: ${#pages[@]} render without warnings"

if dpkg-query -W -f='${Status}' pelmora 2>/dev/null | grep -q 'install ok installed'; then
  echo "  pelmora is installed on this machine already: the install test is skipped."
  exit 0
fi
trap '"${sudo_cmd[@]}" dpkg -r pelmora >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
"${sudo_cmd[@]}" dpkg -i "$deb" >/dev/null
for file in /usr/bin/pelmora /usr/bin/pelmora-convert \
  /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
  /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/pelmora.png \
  /usr/share/icons/hicolor/scalable/apps/pelmora.svg \
  /usr/share/man/man1/pelmora-convert.1.gz /usr/share/man/man1/pelmora.1.gz \
  /usr/share/man/ja/man1/pelmora-convert.1.gz /usr/share/man/ja/man1/pelmora.1.gz \
  /usr/share/bash-completion/completions/pelmora-convert \
  /usr/share/doc/pelmora/copyright /usr/share/doc/pelmora/changelog.gz; do
  [ -f "$file" ] || fail "the package installed no $file"
done
for size in 16 24 32 48 64 128 256; do
  [ "$(identify -format '%wx%h' "/usr/share/icons/hicolor/${size}x${size}/apps/pelmora.png")" = "${size}x${size}" ] ||
    fail "the ${size}x${size} icon is not of that size"
done
said="$(/usr/bin/pelmora-convert --version)"
[ "$said" = "pelmora-convert $version" ] || fail "installed pelmora-convert --version says \"$said\""
echo "  installed: $said"
# A conversion by the installed program, read back by GDAL.
cp tests/data/sample.csv "$tmp/sample.csv"
/usr/bin/pelmora-convert --quiet --plane 9 "$tmp/sample.csv" || fail "the installed pelmora-convert did not convert"
ogrinfo -ro -so "$tmp/sample.mif" sample | grep -q 'Feature Count: 300' || fail "GDAL does not read the installed program's output"
# The window starts and stays up until it is closed (here by the time-out).
set +e
timeout 3 env QT_QPA_PLATFORM=offscreen /usr/bin/pelmora >"$tmp/pelmora.log" 2>&1
status=$?
set -e
[ "$status" -eq 124 ] || { cat "$tmp/pelmora.log"; fail "the installed pelmora ended with $status instead of running"; }
echo "  installed pelmora-convert converts, pelmora starts"
[ "$(man -w pelmora-convert)" = /usr/share/man/man1/pelmora-convert.1.gz ] || fail "man does not find pelmora-convert(1)"
[ "$(LANGUAGE= LC_ALL=C.UTF-8 LANG=ja_JP.UTF-8 man -L ja -w pelmora-convert)" = /usr/share/man/ja/man1/pelmora-convert.1.gz ] ||
  fail "man -L ja does not find the Japanese pelmora-convert(1)"
completed="$(bash -c 'source /usr/share/bash-completion/completions/pelmora-convert
  complete -p pelmora-convert >/dev/null || exit 1
  COMP_WORDS=(pelmora-convert --plane 1); COMP_CWORD=2; _pelmora_convert; echo "${COMPREPLY[*]}"')"
[ "$completed" = "1 10 11 12 13 14 15 16 17 18 19" ] || fail "the installed completion offers \"$completed\" for --plane 1"
echo "  man pages, completion, icons, metainfo, copyright and changelog where they belong"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' >"$tmp/files.txt"
"${sudo_cmd[@]}" dpkg -r pelmora >/dev/null
trap 'rm -rf "$tmp"' EXIT
while read -r file; do
  [ ! -e "$file" ] || fail "dpkg -r left $file"
done <"$tmp/files.txt"
[ ! -e /usr/share/doc/pelmora ] || fail "dpkg -r left /usr/share/doc/pelmora"
echo "  removed again: none of its $(wc -l <"$tmp/files.txt") files is left"

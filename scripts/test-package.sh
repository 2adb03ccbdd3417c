#!/usr/bin/env bash
# Makes the Linux package from the release build in build/ (cpack -G DEB), installs it with
# dpkg as a user would, runs the installed pelmora-convert --version, and removes the
# package again. A machine where pelmora is installed already is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

rm -rf "$build/packages"
if ! (cd "$build" && cpack -G DEB) >"$build/cpack-deb.log" 2>&1; then
  cat "$build/cpack-deb.log"
  exit 1
fi
deb="$(ls "$build"/packages/pelmora_*_amd64.deb)"
version="$(dpkg-deb -f "$deb" Version)"
echo "== The Linux package: $deb"
dpkg-deb -f "$deb" Depends | sed 's/^/  depends on: /'

if dpkg-query -W -f='${Status}' pelmora 2>/dev/null | grep -q 'install ok installed'; then
  echo "  pelmora is installed on this machine already: the install test is skipped."
  exit 0
fi
trap '"${sudo_cmd[@]}" dpkg -r pelmora >/dev/null 2>&1 || true' EXIT
"${sudo_cmd[@]}" dpkg -i "$deb" >/dev/null
for file in /usr/bin/pelmora /usr/bin/pelmora-convert /usr/share/applications/pelmora.desktop \
  /usr/share/icons/hicolor/16x16/apps/pelmora.png /usr/share/icons/hicolor/32x32/apps/pelmora.png; do
  [ -e "$file" ] || { echo "FAIL: the package installed no $file"; exit 1; }
done
said="$(/usr/bin/pelmora-convert --version)"
[ "$said" = "pelmora-convert $version" ] || { echo "FAIL: installed pelmora-convert --version says \"$said\""; exit 1; }
echo "  installed: $said"
"${sudo_cmd[@]}" dpkg -r pelmora >/dev/null
trap - EXIT
[ ! -e /usr/bin/pelmora-convert ] || { echo "FAIL: dpkg -r left /usr/bin/pelmora-convert"; exit 1; }
echo "  removed again"

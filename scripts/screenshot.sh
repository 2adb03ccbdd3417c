#!/usr/bin/env bash
# Makes docs/screenshot.png: the window as it opens, photographed under a virtual X server
# (xvfb-run from xvfb, xwininfo from x11-utils, import from imagemagick).
#   bash scripts/screenshot.sh [PROGRAM [OUTPUT]]
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(realpath "${1:-build/src/gui/pelmora}")"
output="$(realpath -m "${2:-docs/screenshot.png}")"
mkdir -p "$(dirname "$output")"

export PROGRAM="$program" OUTPUT="$output"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  unset QT_QPA_PLATFORM
  "$PROGRAM" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  id=""
  for _ in $(seq 100); do
    id="$(xwininfo -root -tree | awk "/\"Pelmora Converter\": \\(\"pelmora\"/ {print \$1; exit}")"
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "the window did not appear" >&2; exit 1; }
  sleep 1  # let the first paint reach the screen
  import -window "$id" "$OUTPUT"
'
echo "Wrote $output"

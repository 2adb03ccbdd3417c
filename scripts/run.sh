#!/usr/bin/env bash
# Sets everything up, then opens the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop display here: run this on a desktop, or try the window on a virtual one:" >&2
  echo "  xvfb-run ./build/src/gui/pelmora" >&2
  exit 1
fi
exec ./build/src/gui/pelmora

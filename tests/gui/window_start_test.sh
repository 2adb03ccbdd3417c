#!/usr/bin/env bash
# Starts the real window program on a virtual X server, waits for its window titled
# "Pelmora Converter", closes it with its close box and expects exit code 0.
#   window_start_test.sh PROGRAM CLOSER
set -euo pipefail
export PROGRAM="$1" CLOSER="$2"
# In a sanitizer build: the X keyboard library reads its names with strndup from buffers
# without a terminator, which the strict string check takes for an overflow.
# The D-Bus library keeps a buffer to the end, which the leak check reports.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -uo pipefail
  unset QT_QPA_PLATFORM
  timeout 60 "$PROGRAM" & pid=$!
  id=""
  for _ in $(seq 300); do
    id="$(xwininfo -root -tree | awk "/\"Pelmora Converter\": \\(\"pelmora\"/ {print \$1; exit}")"
    [ -n "$id" ] && xwininfo -id "$id" | grep -q "Map State: IsViewable" && break
    id=""
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "FAIL: no window titled \"Pelmora Converter\" appeared"
    kill "$pid" 2>/dev/null
    exit 1
  fi
  echo "window $id: $(xwininfo -id "$id" | grep -E "xwininfo|Width|Height" | tr -s " " | tr "\n" " ")"
  "$CLOSER" "$id"
  wait "$pid"
  rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAIL: exit code $rc after closing the window"
    exit 1
  fi
  echo "PASS: the window appeared and closing it ended the program with exit code 0"
'

#!/usr/bin/env bash
# Tests the Windows window program under Wine on a virtual X server: unpacks the Windows
# package, drives its pelmora.exe with X11 input as a person would (typing, clicking, the
# keyboard, the message boxes) and checks that the MIF/MID bytes it writes equal the Linux
# pelmora-convert's, then runs the window's in-process suites. scripts/test-windows.sh calls
# it at its end, in its Wine prefix and Japanese locale:
#   test-windows-gui.sh WORK
# With PELMORA_WINDOWS_SCREENSHOT=FILE it also keeps the picture of the window as it opens
# (docs/screenshot-windows.png is made so).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
work="${1:?usage: test-windows-gui.sh WORK (scripts/test-windows.sh calls it)}"
build="${PELMORA_WIN_BUILD_DIR:-$root/build-win}"
linux_convert="${PELMORA_LINUX_CONVERT:-$root/build/src/cli/pelmora-convert}"
gen_source="${PELMORA_GEN_SOURCE:-$root/build/bench/pelmora_gen_source}"
# The pictures of the windows, kept after the run.
artefacts="$build/test-artefacts"
: "${WINEPREFIX:?run by scripts/test-windows.sh, which makes the prefix}"
source scripts/wine-env.sh
started=$SECONDS
to_windows() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }

gui="$work/gui"
rm -rf "$gui"
mkdir -p "$gui/bin" "$gui/out" "$gui/linux" "$artefacts"
# The programs a user gets: the package unpacked, with the test programs beside them.
cmake -E chdir "$gui" cmake -E tar xf "$(ls "$build"/packages/pelmora-*-win64.zip)"
package="$(ls -d "$gui"/pelmora-*-win64)"
for file in pelmora.exe pelmora-convert.exe README.txt LICENSE.txt CHANGELOG.txt; do
  [ -f "$package/$file" ] || { echo "FAIL: the Windows package has no $file"; exit 1; }
done
# The texts as Notepad reads them: code page 932, every line ended by CR LF.
for file in README.txt LICENSE.txt CHANGELOG.txt; do
  iconv -f CP932 -t UTF-8 "$package/$file" >/dev/null || { echo "FAIL: $file is not CP932"; exit 1; }
  ! grep -q $'[^\r]$\|^$' "$package/$file" || { echo "FAIL: $file has a line without CR LF"; exit 1; }
done
cp "$package/pelmora.exe" "$build/tests/win32/pelmora_win32_tests.exe" \
  "$build/tests/win32/pelmora_win32_probe.exe" "$gui/bin/"
cp tests/data/sample.csv "$gui/sample.csv"
"$gen_source" --records 200000 -o "$gui/long.csv"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$gui"

# Japanese text needs a face for "ＭＳ Ｐゴシック" (the window) and "MS UI Gothic" (the
# system's boxes and dialogs); Wine's own fonts draw the frame, which Wine paints itself
# here, since no window manager runs.
fonts="$(cd "$WINEPREFIX/drive_c/windows" && ls -d [Ff]onts)"
for font in /usr/share/wine/fonts/*.ttf; do
  [ -e "$font" ] && "${as_user[@]}" cp "$font" "$WINEPREFIX/drive_c/windows/$fonts/"
done
{
  printf '\xff\xfe'
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"ＭＳ Ｐゴシック"="IPAPGothic"' '"MS UI Gothic"="IPAPGothic"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Managed"="N"' '' | iconv -f UTF-8 -t UTF-16LE
} > "$gui/settings.reg"
run_wine regedit /S "$(to_windows "$gui/settings.reg")"

# A display of our own: Xvfb takes the first free number, whoever else runs one.
exec {display_fd}> "$gui/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$gui/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
app_pid=""
cleanup_gui() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  "${as_user[@]}" "$wineserver" -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup_gui EXIT
for _ in $(seq 50); do [ -s "$gui/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$gui/display")"

fail() {
  echo "FAIL: $*"
  import -window root "$gui/failure.png" 2>/dev/null && echo "(screen: $gui/failure.png)"
  exit 1
}
# What Windows shows, one line per window: CLASS, CAPTION, DETAIL (see WindowProbe.cpp).
probe() { run_wine "$gui/bin/pelmora_win32_probe.exe" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'; }
main_state() { probe | awk -F'\t' '$1 == "TfrmMain" {print $3}'; }
boxes() { probe | awk -F'\t' '$1 == "#32770" {print $2 "\t" $3}'; }
# Retries `$2...` for up to $1 tenths of a second.
within() {
  local tries=$1
  shift
  for ((try = 0; try < tries; try++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
state_has() { [[ " $(main_state) " == *" $1 "* ]]; }
box_is() { [ "$(boxes)" = "$1" ]; }
no_box() { [ -z "$(boxes)" ]; }

# Clicks at client point X Y of the main window, and types with the keyboard.
click() { xdotool mousemove --window "$win" $((ox + $1)) $((oy + $2)) click 1; }
keys() { xdotool key --delay 40 "$@"; }
type_text() { xdotool type --delay 15 "$1"; }
# Replaces the text of the box at X Y: click, select all of it, type.
retype() { click "$1" "$2"; keys End shift+Home; type_text "$3"; }
# Answers the box with caption $1 and text $2 by Enter, and waits for it to close.
answer_box() {
  within 100 box_is "$1"$'\t'"$2" || fail "no box \"$1\" saying \"$2\" (seen: $(boxes))"
  keys Return
  within 50 no_box || fail "the box \"$1\" stayed open after Enter"
}
# The same source converted by the Linux pelmora-convert in `mode` must give the same bytes.
same_as_linux() {
  local name=$1
  shift
  "$linux_convert" --quiet "$@" -o "$gui/linux/$name.mif" "$gui/sample.csv"
  for ext in mif mid; do
    cmp -s "$gui/linux/$name.$ext" "$gui/out/$name.$ext" ||
      fail "the window's $name.$ext differs from pelmora-convert $*"
  done
  echo "  $name.mif/.mid: the same bytes as pelmora-convert $*"
}

echo "== pelmora.exe under Wine on display $DISPLAY, driven with X11 input"
run_wine "$gui/bin/pelmora.exe" & app_pid=$!
win=""
for _ in $(seq 300); do
  win="$(xdotool search --name '^Pelmora Converter$' 2>/dev/null | head -n 1)" && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window titled \"Pelmora Converter\" appeared"
eval "$(xdotool getwindowgeometry --shell "$win")"
# Wine draws the frame: the client area sits inside the borders, below the caption.
ox=$(((WIDTH - 497) / 2))
oy=$((HEIGHT - 245 - ox))
within 50 state_has "convert=disabled" || fail "the convert button is not disabled at start: $(main_state)"
[ "$(main_state)" = "zone=1 convert=disabled progress=hidden" ] || fail "start state: $(main_state)"

sleep 0.5  # the first paint
import -window "$win" "$gui/window.png"
# The caption of the source box must be drawn: dark pixels over the button face.
ink="$(convert "$gui/window.png" -crop 232x13+$((ox + 8))+$((oy + 8)) +repage -colorspace Gray \
  -threshold 50% -format '%[fx:1-mean]' info:)"
awk -v ink="$ink" 'BEGIN { exit !(ink > 0.08) }' || fail "no text drawn in the window (ink $ink)"
cp "$gui/window.png" "$artefacts/windows-96dpi.png"
echo "  window ${WIDTH}x${HEIGHT}, client at +$ox+$oy; text drawn (ink $ink): $artefacts/windows-96dpi.png"
if [ -n "${PELMORA_WINDOWS_SCREENSHOT:-}" ]; then
  cp "$gui/window.png" "$PELMORA_WINDOWS_SCREENSHOT"
  echo "  kept as $PELMORA_WINDOWS_SCREENSHOT"
fi

# A source that does not exist leaves the command disabled: a click starts no run.
src="$(to_windows "$gui/sample.csv")"
retype 200 34 "$(to_windows "$gui/missing.csv")"
retype 200 90 "$(to_windows "$gui/out/latlong.mif")"
within 50 state_has "convert=disabled" || fail "a missing source enables the command"
click 444 130
sleep 1
no_box || fail "the disabled command showed: $(boxes)"
[ ! -e "$gui/out/latlong.mif" ] || fail "the disabled command wrote a file"
echo "  a disabled command starts no run"

# Latitude/longitude, run by a click; the box "情報" is closed with Enter.
retype 200 34 "$src"
within 50 state_has "convert=enabled" || fail "the command stays disabled: $(main_state)"
click 444 130
answer_box "情報" "変換しました。"
same_as_linux latlong --latlong

# Zone 9 by the keyboard alone: Tab to the selected radio button, Down to the plane one,
# Tab to the zone box, Up eight times, Tab to the convert button, Enter.
retype 200 90 "$(to_windows "$gui/out/zone9.mif")"
keys Tab Tab Down Tab Up Up Up Up Up Up Up Up Tab
within 50 state_has "zone=9" || fail "the Up key did not step the zone to 9: $(main_state)"
keys Return
answer_box "情報" "変換しました。"
same_as_linux zone9 --plane 9

# The arrows stop at 19 and at 1.
xdotool mousemove --window "$win" $((ox + 137)) $((oy + 188)) click --repeat 30 --delay 60 1
within 30 state_has "zone=19" || fail "the up arrow did not stop at 19: $(main_state)"
xdotool mousemove --window "$win" $((ox + 137)) $((oy + 200)) click --repeat 30 --delay 60 1
within 30 state_has "zone=1" || fail "the down arrow did not stop at 1: $(main_state)"
echo "  the zone arrows stop at 19 and 1"

# A failing run: the error report, captioned with the title, its text with the full stop.
retype 200 90 "$(to_windows "$gui/out/no-such-folder/out.mif")"
within 50 state_has "convert=enabled" || fail "the command is disabled: $(main_state)"
click 444 130
answer_box "Pelmora Converter" "ファイル名の指定が間違っています."
within 20 state_has "progress=hidden" || fail "the window did not go on: $(main_state)"
echo "  a failing run shows the error report, and the window goes on"

# A long run: 200,000 records, from the click to the box 「変換しました。」, beside the same
# conversion by pelmora-convert.exe under the same Wine. The figures are printed, not judged.
retype 200 34 "$(to_windows "$gui/long.csv")"
retype 200 90 "$(to_windows "$gui/out/long.mif")"
within 50 state_has "convert=enabled" || fail "the command is disabled for the long run: $(main_state)"
state_has "zone=1" || fail "the zone box changed: $(main_state)"
run_started=$(date +%s%N)
click 444 130
within 3000 box_is "情報"$'\t'"変換しました。" || fail "the long run showed no completion (seen: $(boxes))"
run_ms=$(( ($(date +%s%N) - run_started) / 1000000 ))
answer_box "情報" "変換しました。"
cli_started=$(date +%s%N)
run_wine "$package/pelmora-convert.exe" --quiet --plane 1 -o "$(to_windows "$gui/out/long-cli.mif")" \
  "$(to_windows "$gui/long.csv")"
cli_ms=$(( ($(date +%s%N) - cli_started) / 1000000 ))
"$linux_convert" --quiet --plane 1 -o "$gui/linux/long.mif" "$gui/long.csv"
for ext in mif mid; do
  cmp -s "$gui/linux/long.$ext" "$gui/out/long.$ext" || fail "the window's long.$ext differs from pelmora-convert"
done
echo "  200,000 records: the window $run_ms ms from the click to the box (looked for by the probe, so" \
  "up to about half a second late), pelmora-convert.exe $cli_ms ms; ratio $(awk -v w="$run_ms" -v c="$cli_ms" 'BEGIN { printf "%.1f", w / c }');" \
  "the same bytes as on Linux"

# Closing the window ends the program with exit code 0.
keys alt+F4
set +e
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid"
exit_code=$?
set -e
app_pid=""
[ "$exit_code" -eq 0 ] || fail "closing the window ended the program with exit code $exit_code"
echo "  Alt+F4 closed the window; exit code 0"
driven=$SECONDS

echo "== The window's suites under Wine"
set +e
run_wine "$gui/bin/pelmora_win32_tests.exe" --gtest_brief=1 2>&1 | iconv -f CP932 -t UTF-8 -c
suite_status=${PIPESTATUS[0]}
set -e
[ "$suite_status" -eq 0 ] || fail "the window's suites failed ($suite_status)"
suites=$SECONDS

echo "== pelmora.exe at 144 DPI (150 %), in a Wine prefix of its own"
# A copy of this prefix, once its server has ended and saved it, with the system's DPI set.
"${as_user[@]}" "$wineserver" -w 2>/dev/null || true
prefix144="$gui/prefix-144dpi"
cp -a "$WINEPREFIX" "$prefix144"
{
  printf '\xff\xfe'
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Control Panel\Desktop]' '"LogPixels"=dword:00000090' '' \
    '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts]' \
    '"LogPixels"=dword:00000090' '' | iconv -f UTF-8 -t UTF-16LE
} > "$gui/dpi144.reg"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$gui/dpi144.reg"
export WINEPREFIX="$prefix144"
run_wine regedit /S "$(to_windows "$gui/dpi144.reg")"
run_wine "$gui/bin/pelmora.exe" & app_pid=$!
win=""
for _ in $(seq 300); do
  win="$(xdotool search --name '^Pelmora Converter$' 2>/dev/null | head -n 1)" && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window titled \"Pelmora Converter\" appeared at 144 DPI"
within 50 state_has "convert=disabled" || fail "the window at 144 DPI did not start: $(main_state)"
sleep 0.5  # the first paint
import -window "$win" "$artefacts/windows-144dpi.png"
client="$(run_wine "$gui/bin/pelmora_win32_probe.exe" client 2>/dev/null | tr -d '\r')"
# 1.5 times 497 x 245, within a few pixels.
awk -v c="$client" 'BEGIN { split(c, s, "x"); w = s[1] - 745.5; h = s[2] - 367.5
  exit !(w >= -3 && w <= 3 && h >= -3 && h <= 3) }' ||
  fail "the client area at 144 DPI is $client, not 1.5 times 497x245"
eval "$(xdotool getwindowgeometry --shell "$win")"
ox=$(((WIDTH - ${client%x*}) / 2))
oy=$((HEIGHT - ${client#*x} - ox))
ink="$(convert "$artefacts/windows-144dpi.png" -crop 348x20+$((ox + 12))+$((oy + 12)) +repage -colorspace Gray \
  -threshold 50% -format '%[fx:1-mean]' info:)"
awk -v ink="$ink" 'BEGIN { exit !(ink > 0.08) }' || fail "no text drawn at 144 DPI (ink $ink)"
echo "  client area $client; text drawn (ink $ink): $artefacts/windows-144dpi.png"
set +e
run_wine "$gui/bin/pelmora_win32_tests.exe" --gtest_brief=1 \
  --gtest_filter='MainFrmTest.ScalesWithItsDpi:MainFrmTest.CaptionLabelsFitTheirText' 2>&1 | iconv -f CP932 -t UTF-8 -c
dpi_status=${PIPESTATUS[0]}
set -e
[ "$dpi_status" -eq 0 ] || fail "the window's layout at 144 DPI is wrong ($dpi_status)"
keys alt+F4
set +e
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid"
exit_code=$?
set -e
app_pid=""
[ "$exit_code" -eq 0 ] || fail "closing the window at 144 DPI ended the program with exit code $exit_code"
"${as_user[@]}" "$wineserver" -k 2>/dev/null || true
echo "Window under Wine: driven $((driven - started)) s, suites $((suites - driven)) s, 144 DPI $((SECONDS - suites)) s"

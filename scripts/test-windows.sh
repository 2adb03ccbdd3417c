#!/usr/bin/env bash
# Cross-builds the Windows programs, runs the core tests under Wine with a Japanese system
# (ANSI code page 932), then checks that the Windows and the Linux pelmora-convert write
# byte-identical MIF/MID files. Installs nothing: scripts/setup.sh brings the packages and
# the Linux build in build/. Needs no display: scripts/test-windows-gui.sh, at the end, tests
# the window program on a virtual X server of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${PELMORA_WIN_BUILD_DIR:-$root/build-win}"
linux_convert="${PELMORA_LINUX_CONVERT:-$root/build/src/cli/pelmora-convert}"

if [ ! -x "$linux_convert" ]; then
  echo "No Linux pelmora-convert at $linux_convert: run scripts/setup.sh first." >&2
  exit 1
fi

started=$SECONDS
bash scripts/build-windows.sh
wine_started=$SECONDS

source scripts/wine-env.sh

work="$build/wine-run"
own_work=0
if ! "${as_user[@]}" test -x "$build"; then
  # The clone lies where that user cannot go: work in a folder of the temporary one instead.
  work="$(mktemp -d "${TMPDIR:-/tmp}/pelmora-wine.XXXXXX")"
  chmod 755 "$work"
  own_work=1
fi
umount "$work/full" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/bin" "$work/home" "$work/id/src" "$work/id/linux" "$work/id/windows"
cp "$build/src/cli/pelmora-convert.exe" "$build/tests/core/pelmora_core_tests.exe" "$work/bin/"

# A fresh prefix each run; no display, and nothing that would offer to install Mono or Gecko.
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$work/home"
unset DISPLAY WAYLAND_DISPLAY

full="$work/full"
mounted=0
cleanup() {
  "${as_user[@]}" "$wineserver" -k 2>/dev/null || true
  if [ "$mounted" -eq 1 ]; then umount "$full" 2>/dev/null || true; fi
  if [ "$own_work" -eq 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# A small disk that fills up, reached from Windows through drive Z: (the Linux root).
mkdir -p "$full"
unset PELMORA_FULL_DISK_DIR
if mount -t tmpfs -o size=64k,mode=1777 pelmora-full "$full" 2>/dev/null; then
  mounted=1
  export PELMORA_FULL_DISK_DIR="Z:${full//\//\\}"
else
  echo "No tmpfs could be mounted: the full-disk test is skipped."
fi
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$work"

run_wine wineboot --init >/dev/null 2>&1
# One server for every run, kept until the end: one that shut down between two runs, as it
# does a few seconds after its last client, could drop the next run's connection.
"${as_user[@]}" "$wineserver" -p 2>/dev/null || true
prefix_done=$SECONDS

echo "== Core tests under Wine (ANSI code page 932)"
set +e
run_wine "$work/bin/pelmora_core_tests.exe" --gtest_brief=1 2>&1 | iconv -f CP932 -t UTF-8 -c
test_status=${PIPESTATUS[0]}
set -e
tests_done=$SECONDS
if [ "$test_status" -ne 0 ]; then
  echo "Core tests under Wine failed ($test_status)."
  exit 1
fi

echo "== Windows and Linux pelmora-convert: the same bytes"
src="$work/id/src"
cp tests/data/sample.csv "$src/sample.csv"
hdr14='"\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc","\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc","\x91\xe5\x8e\x9a\x81\x45\x92\x9a\x96\xda\x96\xbc","\x8f\xac\x8e\x9a\x81\x45\x92\xca\x8f\xcc\x96\xbc","\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4","\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86","\x82\x77\x8d\xc0\x95\x57","\x82\x78\x8d\xc0\x95\x57","\x88\xdc\x93\x78","\x8c\x6f\x93\x78","\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f","\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f","\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f","\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f"'
# The original layout: rounding halves, the eighth decimal's carry, the 18-digit limit, the
# scientific form from 10^18 on, texts that are no numbers, and line ends of every kind.
printf '%b' 'header\r\n' \
  '"a","b","c","1",9,-350,-60.5,0.000000005,-0.000000005,1,0\r\n' \
  '"a","b","c","1",9,1,2,-0.0000000049,0.001953125,1,0\r\n' \
  '"a","b","c","1",9,3,4,-0.001953125,9.999999995,1,0\r\n' \
  ',,,,9,5,6,123456789012345678,999999999999999999.5\n' \
  ',,,,9,7,8,1000000000000000000,-150000000000000000000\r' \
  ',,,,9,9,10,12345678901.123456789,0.3333333333333333333333333333\r\n' \
  ',,,,9,1.5e3, 12,\x82\x50\x82\x51,"1,5"\r\n' \
  '\r\n' \
  ',,,,9,.,-.,+5,5.\n\r' \
  ',,,,9,-0,-0.0,35.514716,139.635860,0,0,extra,fields\r\n' \
  > "$src/original.csv"
# Today's layout: CP932 text with 0x5C second bytes, quotes and commas that must be
# quoted, lines longer than the 128-byte buffer.
{
  printf '%b\r\n' "$hdr14"
  printf '%b' '"\x90\x5f\x93\xde\x90\xec\x8c\xa7","\x89\xa1\x95\x6c\x8e\x73","\x95\x5c\x83\x5c","","6","9","-53821.1","-17911.6","35.514716","139.635860","1","1","0","0"\r\n'
  printf '%b' '"q""x",a"b,"1,2","\x95\x5c","5",9,-1,-2,35.5,139,1,0\r\n'
  printf '"%s","%s",c,d,e,9,%s,%s,36.1234567891234,140.987654321987\r\n' \
    "$(printf 'x%.0s' {1..150})" "$(printf '\x83\x5c%.0s' {1..80})" \
    "$(printf '1%.0s' {1..40})" "0.$(printf '9%.0s' {1..60})"
  printf '%b' ',,,,,9,1,2,3,4\r\n,,,,,9,5,6,7,8\r\n'
} > "$src/current.csv"
# A NUL byte refuses the source, naming its line (lines end in CR LF, LF or CR), before any
# output is made: in a record, and in the header.
printf '%b' 'h\r\n,,,,9,1,2,35,139\n,,,,9,1,2,35,139\r,,,,9,1\x00,2,35,139\r\n' > "$src/nul-record.csv"
printf '%b' 'he\x00ader\r\n,,,,9,1,2,35,139\r\n' > "$src/nul-header.csv"
printf '%b' 'h\r\n,,,,0x0d,-1,2,35,139\r\n,,,,3,-3,4,36,140' > "$src/zone-hex.csv"
printf '' > "$src/empty.csv"
printf 'h\r\n' > "$src/header-only.csv"
# A number beyond the double range stops the run: the files written up to there must agree too.
{
  printf 'h\r\n,,,,9,1,2,35,139\r\n'
  printf ',,,,9,1,2,35,1%s\r\n' "$(printf '0%.0s' {1..400})"
  printf ',,,,9,1,2,35,139\r\n'
} > "$src/beyond-double.csv"
# Many random numbers of every length and magnitude, the same file for both builds.
awk 'BEGIN {
  srand(20240601); print "h"
  for (i = 0; i < 20000; i++) {
    n = int(rand() * 19); d = int(rand() * 14); s = rand() < 0.5 ? "-" : ""
    a = ""; for (k = 0; k < n; k++) a = a int(rand() * 10)
    b = ""; for (k = 0; k < d; k++) b = b int(rand() * 10)
    x = s (a == "" ? "0" : a) (d ? "." b : "")
    lat = sprintf("%." int(rand() * 12) "f", 20 + rand() * 26)
    lon = sprintf("%." int(rand() * 12) "f", 122 + rand() * 32)
    printf ",,,,9,%s,%.9f,%s,%s\r\n", x, rand() * 2e5 - 1e5, lat, lon
  }
}' > "$src/random.csv"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$work/id"

to_windows() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }
# The Windows side's messages as UTF-8 without CRs. Bytes that are no CP932 are shown as
# they are, on stderr, and leave a text that differs from any Linux message.
windows_message() {
  if ! iconv -f CP932 -t UTF-8 "$1" >/dev/null 2>&1; then
    echo "not CP932: $1" >&2
    od -A d -c "$1" | head -20 >&2
    echo "(not CP932)"
    return 0
  fi
  iconv -f CP932 -t UTF-8 "$1" | tr -d '\r'
}
# Sources as users have them: the sample re-saved as UTF-8 with and without the mark, without
# its header line, with an English header; the district level; UTF-8 with each character
# that JIS-based and Windows tables map apart, and with characters code page 932 lacks.
iconv -f CP932 -t UTF-8 tests/data/sample.csv > "$src/utf8.csv"
{ printf '\xef\xbb\xbf'; cat "$src/utf8.csv"; } > "$src/utf8-bom.csv"
tail -n +2 tests/data/sample.csv > "$src/no-header.csv"
{ printf 'pref,city,oaza,koaza,block,zone,x,y,lat,lon,f1,f2,f3,f4\r\n'; tail -n +2 tests/data/sample.csv; } > "$src/english.csv"
cp tests/data/district.csv "$src/district.csv"
{
  printf '"都道府県名","市区町村名","大字・丁目名"\r\n'
  for c in 〜 ～ − － ‖ ∥ ¢ ￠ £ ￡ ¬ ￢ — ― ① ⅰ 髙 ｱ; do
    printf '"%s","%s","","","1","9","1","2","35.5","139.5","1","1","0","0"\r\n' "$c" "a${c}b"
  done
} > "$src/utf8-pairs.csv"
{ printf '"都道府県名"\r\n,,,,9,1,2,35,139\r\n'; printf ',,,,9,1,2,35,139,\xf0\x9f\x98\x80\r\n'; } > "$src/utf8-emoji.csv"
{ printf '"都道府県名"\r\n,,,,9,1,2,35,139\r\n'; printf ',,,,9,1,2,35,139,\xc2\xa5\r\n'; } > "$src/utf8-yen.csv"
{ printf '"都道府県名"\r\n,,,,9,1,2,35,139\r\n'; printf ',,,,9,1,2,35,\xe3\x81\r\n'; } > "$src/utf8-invalid.csv"
printf 'h\r\n,,,,9,1,2,35,139\r\n\r\n,,,,14,1,2,x,139,1,0\r\n\n' > "$src/doubtful.csv"
# Headers as spreadsheets leave them: latitude and longitude exchanged (read by name), a
# column out of place and another missing (refused), the original 13-field header, and empty
# lines before today's header. The sample's fields hold no comma, so a split on commas is exact.
LC_ALL=C awk 'BEGIN { FS = OFS = "," } { t = $9; $9 = $10; $10 = t; print }' tests/data/sample.csv \
  > "$src/swapped-latlong.csv"
LC_ALL=C awk 'BEGIN { FS = OFS = "," } { t = $9; $9 = $10; $10 = t; if (NR == 1) $1 = "pref"; print }' \
  tests/data/sample.csv > "$src/out-of-place.csv"
LC_ALL=C awk 'BEGIN { FS = OFS = "," } { line = $1; for (i = 2; i <= NF; i++) if (i != 4) line = line "," $i; print line }' \
  tests/data/sample.csv > "$src/original-header.csv"
{ printf '\r\n\r\n'; cat tests/data/sample.csv; } > "$src/blank-before-header.csv"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$src"/*.csv
# Projected points all over Japan, in every zone: computed coordinates must have the same
# eighth decimals on both builds.
awk 'BEGIN {
  srand(20261217); print "h"
  for (i = 0; i < 4000; i++) {
    printf ",,,,%d,%.1f,%.1f,%.6f,%.6f\r\n", i % 19 + 1, rand() * 2e5 - 1e5, rand() * 2e5 - 1e5, \
      20 + rand() * 26, 122 + rand() * 32
  }
}' > "$src/projected.csv"
cp tests/data/tokyo-zones.csv tests/data/plane-check.csv "$src/"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$src"/*.csv
modes=("--latlong" "--plane 9" "--plane auto" "--plane 19 --datum 152" "--plane auto --strict"
       "--plane 9 --reproject" "--plane auto --reproject")
# Runs the Windows pelmora-convert, its messages into the file given, and returns its exit
# code. Wine's own client sometimes loses its server's connection ("wine client error: ...
# recvmsg: ..."), a rare fault of Wine that no message of ours resembles: such a run is made
# again, once, and said.
wine_reruns=0
run_windows_convert() {
  local err="$1"
  shift
  run_wine "$work/bin/pelmora-convert.exe" "$@" >/dev/null 2>"$err"
  local status=$?
  if grep -aq "wine client error" "$err"; then
    wine_reruns=$((wine_reruns + 1))
    echo "Wine lost its server's connection ($(grep -a -m1 "wine client error" "$err" | cut -c1-60)); run again: $*"
    run_wine "$work/bin/pelmora-convert.exe" "$@" >/dev/null 2>"$err"
    status=$?
  fi
  return "$status"
}
mismatches=0
runs=0
for source in "$src"/*.csv; do
  name="$(basename "$source" .csv)"
  for mode in "${modes[@]}"; do
    tag="$name ${mode// /_}"
    out="${name}${mode// /_}"
    set +e
    "$linux_convert" --quiet $mode -o "$work/id/linux/$out.mif" "$source" \
      >/dev/null 2>"$work/id/linux/$out.err"
    linux_status=$?
    run_windows_convert "$work/id/windows/$out.err" --quiet $mode \
      -o "$(to_windows "$work/id/windows/$out.mif")" "$(to_windows "$source")"
    windows_status=$?
    set -e
    runs=$((runs + 1))
    problem=""
    [ "$linux_status" -eq "$windows_status" ] || problem="exit $linux_status on Linux, $windows_status on Windows"
    for ext in mif mid; do
      # A failed run leaves no file on either side.
      if [ -e "$work/id/linux/$out.$ext" ] || [ -e "$work/id/windows/$out.$ext" ]; then
        cmp -s "$work/id/linux/$out.$ext" "$work/id/windows/$out.$ext" || problem="$problem .$ext differs"
      fi
    done
    # The same failure and warning texts, once the Windows one is read as CP932 and the names
    # are set aside.
    linux_err="$(cat "$work/id/linux/$out.err")"
    linux_err="${linux_err//"$source"/SOURCE}"
    linux_err="${linux_err//"$work/id/linux/$out."/DEST.}"
    windows_err="$(windows_message "$work/id/windows/$out.err")"
    windows_err="${windows_err//"$(to_windows "$source")"/SOURCE}"
    windows_err="${windows_err//"$(to_windows "$work/id/windows/$out.")"/DEST.}"
    [ "$linux_err" = "$windows_err" ] || problem="$problem messages differ"
    if [ -n "$problem" ]; then
      echo "DIFFERENT: $tag:$problem"
      mismatches=$((mismatches + 1))
    fi
  done
done
echo "== Windows and Linux pelmora-convert: merges, folders and refusals"
# Runs both programs with the arguments given: "@PATH" is a path in the work folder (given
# to Windows as a Z: path), "@OUT" the MIF name in each side's own folder. Exit codes, bytes
# and messages must agree, once each path is set aside in the messages.
compare_both() {
  local tag="$1" out="$2"
  shift 2
  local linux_args=() windows_args=() paths=() arg
  for arg in "$@"; do
    case "$arg" in
      @OUT)
        linux_args+=("$work/id/linux/$out.mif")
        windows_args+=("$(to_windows "$work/id/windows/$out.mif")")
        ;;
      @*)
        linux_args+=("${arg#@}")
        windows_args+=("$(to_windows "${arg#@}")")
        paths+=("${arg#@}")
        ;;
      *)
        linux_args+=("$arg")
        windows_args+=("$arg")
        ;;
    esac
  done
  set +e
  "$linux_convert" "${linux_args[@]}" >/dev/null 2>"$work/id/linux/$out.err"
  local linux_status=$?
  run_windows_convert "$work/id/windows/$out.err" "${windows_args[@]}"
  local windows_status=$?
  set -e
  runs=$((runs + 1))
  local problem="" ext
  [ "$linux_status" -eq "$windows_status" ] || problem="exit $linux_status on Linux, $windows_status on Windows"
  for ext in mif mid; do
    if [ -e "$work/id/linux/$out.$ext" ] || [ -e "$work/id/windows/$out.$ext" ]; then
      cmp -s "$work/id/linux/$out.$ext" "$work/id/windows/$out.$ext" || problem="$problem .$ext differs"
    fi
  done
  local linux_err windows_err path i=0
  linux_err="$(cat "$work/id/linux/$out.err")"
  windows_err="$(windows_message "$work/id/windows/$out.err")"
  linux_err="${linux_err//"$work/id/linux/$out."/DEST.}"
  windows_err="${windows_err//"$(to_windows "$work/id/windows/$out.")"/DEST.}"
  # Longest first, so that a folder never stands in for part of a file inside it.
  while IFS= read -r path; do
    i=$((i + 1))
    linux_err="${linux_err//"$path"/<$i>}"
    windows_err="${windows_err//"$(to_windows "$path")"/<$i>}"
  done < <(printf '%s\n' "${paths[@]}" | awk '{ print length, $0 }' | sort -rn | cut -d' ' -f2-)
  windows_err="$(printf '%s' "$windows_err" | sed 's/\(<[0-9]*>\)\\/\1\//g')"
  [ "$linux_err" = "$windows_err" ] || problem="$problem messages differ"
  if [ -n "$problem" ]; then
    echo "DIFFERENT: $tag:$problem"
    mismatches=$((mismatches + 1))
  fi
}
parts="$work/id/parts"
mkdir -p "$parts"
head -101 tests/data/sample.csv > "$parts/1.csv"
{ head -1 tests/data/sample.csv; sed -n '102,250p' tests/data/sample.csv; } > "$parts/2.CSV"
{ head -1 tests/data/sample.csv; sed -n '251,$p' tests/data/sample.csv; } > "$parts/3.csv"
echo "not a source" > "$parts/notes.txt"
{ head -1 tests/data/sample.csv; printf '"a","b","c","","1","14","1","2","35","139","1","1","0","0"\r\n'; } \
  > "$work/id/zone14.csv"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$parts" "$work/id/zone14.csv"
for mode in "--latlong" "--plane 9"; do
  compare_both "merge of three ${mode// /_}" "merge${mode// /_}" -q $mode --merge -o @OUT \
    "@$parts/1.csv" "@$parts/2.CSV" "@$parts/3.csv"
done
compare_both "merge of a folder" merge-folder -q --merge -o @OUT "@$parts"
compare_both "merge of two layouts" merge-layouts -q --merge -o @OUT "@$src/sample.csv" "@$src/original.csv"
compare_both "merge of two zones" merge-zones -q --plane auto --merge -o @OUT "@$parts/1.csv" "@$work/id/zone14.csv"
compare_both "merge of two zones, projected into one" merge-zones-projected -q --plane auto --reproject --merge \
  -o @OUT "@$parts/1.csv" "@$work/id/zone14.csv"
compare_both "merge with a failing second source" merge-fails -q --merge -o @OUT "@$src/zone-hex.csv" \
  "@$src/beyond-double.csv"
compare_both "a source twice" merge-twice -q --merge -o @OUT "@$parts/1.csv" "@$parts/1.csv"
compare_both "the destination among the sources" merge-self -q --merge -o "@$parts/3.csv" "@$parts/1.csv" "@$parts/3.csv"
compare_both "a zone out of range" zone-range -q --plane 20 "@$parts/1.csv"
compare_both "a datum that is not positive" datum-range -q --datum 0 "@$parts/1.csv"
compare_both "representative points without the deleted ones" filter-common \
  --where 代表フラグ=1 --where-not 更新前履歴フラグ=3 -o @OUT "@$src/sample.csv"
compare_both "a filter of several values on a column name" filter-values \
  --where 都道府県名=東京都,京都府 --where-not 座標系番号=9 -o @OUT "@$src/sample.csv"
compare_both "a filter on the district level" filter-district --where 都道府県コード=01 -o @OUT "@$src/district.csv"
compare_both "a filter of an unknown name" filter-unknown --where 代表=1 -o @OUT "@$src/district.csv"
compare_both "a filter that keeps nothing" filter-none --where 代表フラグ=１ -o @OUT "@$src/sample.csv"
compare_both "a filter that keeps nothing, strict" filter-none-strict --strict --where 代表フラグ=１ -o @OUT "@$src/sample.csv"
compare_both "a filtered merge" filter-merge --where 代表フラグ=1 --merge -o @OUT "@$parts/1.csv" "@$parts/2.CSV" \
  "@$parts/3.csv"
compare_both "a merge of block and district levels" merge-district -q --merge -o @OUT "@$parts/1.csv" "@$src/district.csv"
compare_both "a merge of UTF-8 and header-less parts" merge-shapes -q --merge -o @OUT "@$src/utf8-bom.csv" \
  "@$src/no-header.csv" "@$src/english.csv"
compare_both "the destination among the sources by another name" merge-self-other -q --merge \
  -o "@$parts/../parts/3.csv" "@$parts/3.csv"
compare_both "the destination a file of the folder merged" merge-self-folder -q --merge -o "@$parts/1.csv" "@$parts"
# Folders whose names end in a character with the second byte 0x5C, which must never be
# taken for a separator.
dirs="$work/id/dirs"
i=0
for name in 表 ソ 十 能 表ソ; do
  mkdir -p "$dirs/$name"
  head -101 tests/data/sample.csv > "$dirs/$name/x.csv"
  { head -1 tests/data/sample.csv; sed -n '102,250p' tests/data/sample.csv; } > "$dirs/$name/表a.csv"
  { head -1 tests/data/sample.csv; sed -n '251,$p' tests/data/sample.csv; } > "$dirs/$name/y.csv"
done
# City names that the byte orders of UTF-8 and code page 932 put differently: both systems
# take code page 932's.
mkdir -p "$dirs/cities"
for city in 京都:2,80 大阪:81,150 東京:151,220 北海道:221,301; do
  { head -1 tests/data/sample.csv; sed -n "${city#*:}p" tests/data/sample.csv; } > "$dirs/cities/${city%%:*}.csv"
done
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$dirs"
for name in 表 ソ 十 能 表ソ; do
  i=$((i + 1))
  compare_both "a folder named $name" "folder-$i" -q --merge -o @OUT "@$dirs/$name"
done
compare_both "a folder of city names" folder-cities -q --merge -o @OUT "@$dirs/cities"
# The longest destination Windows takes: 259 bytes, which the temporary names must not pass.
win_prefix="$(to_windows "$work/id/windows/")"
long_out="$(printf 'n%.0s' $(seq 1 $((259 - ${#win_prefix} - 4))))"
compare_both "a destination of 259 bytes" "$long_out" -q -o @OUT "@$parts/1.csv"
[ -s "$work/id/windows/$long_out.mid" ] || { echo "DIFFERENT: a destination of 259 bytes: nothing written"; mismatches=$((mismatches + 1)); }
# Downloads as the publisher ships them: the CSV in a folder of the archive, deflated or
# stored, the archives of a folder merged, and damaged ones refused with the same texts.
zips="$work/id/zips"
mkdir -p "$zips/dl"
python3 - "$zips" "$parts" "$src" <<'PY'
import sys, zipfile
zips, parts, src = sys.argv[1:4]
def make(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(name, 'w', method) as z:
        for entry, data in entries:
            z.writestr(entry, data)
read = lambda p: open(p, 'rb').read()
for i, (part, method) in enumerate([('1.csv', zipfile.ZIP_DEFLATED), ('2.CSV', zipfile.ZIP_STORED), ('3.csv', zipfile.ZIP_DEFLATED)]):
    make(f'{zips}/dl/{i + 1:02d}000-22.0a.zip', [(f'{i + 1:02d}000-22.0a/{part}', read(f'{parts}/{part}')),
                                                  (f'{i + 1:02d}000-22.0a/format.html', b'<html/>')], method)
make(f'{zips}/none.zip', [('a/format.html', b'<html/>'), ('a/md.xml', b'<xml/>')])
make(f'{zips}/two.zip', [('a/1.csv', read(f'{parts}/1.csv')), ('a/2.csv', read(f'{parts}/1.csv'))])
# Not nul.zip: Windows takes that name, whatever its extension, for its NUL device.
make(f'{zips}/with-nul.zip', [('a/with-nul.csv', read(f'{src}/nul-record.csv'))])
# A name in code page 932, as Japanese Windows writes it: 東京/表.csv
make(f'{zips}/cp932.zip', [('AAAA/BB.csv', read(f'{src}/nul-header.csv'))])
open(f'{zips}/cp932.zip', 'wb').write(read(f'{zips}/cp932.zip').replace(b'AAAA/BB.csv', b'\x93\x8c\x8b\x9e/\x95\x5c.csv'))
data = bytearray(read(f'{zips}/dl/02000-22.0a.zip'))
data[200] ^= 0x20
open(f'{zips}/crc.zip', 'wb').write(bytes(data))
# A self-extracting download: a program, then the archive; a .zip that is neither.
open(f'{zips}/sfx.zip', 'wb').write(b'MZ\x90\x00' + b'\x01' * 4000 + read(f'{zips}/dl/01000-22.0a.zip'))
open(f'{zips}/empty.zip', 'wb').write(b'')
# Two entries of one name, and a name with control bytes, in merges.
make(f'{zips}/twice.zip', [('a/1.csv', read(f'{parts}/1.csv')), ('a/1.csv', read(f'{parts}/1.csv'))])
make(f'{zips}/control.zip', [('a/\x1b[2J\x07.csv', read(f'{parts}/1.csv'))])
# Code page 932 text with a line of UTF-8, and with a byte no character holds.
head = read(f'{parts}/1.csv').split(b'\r\n')[0]
open(f'{zips}/mixed.csv', 'wb').write(b'name,city\r\n' + '東京都,千代田区,,,9,1,2,35,139\r\n'.encode('utf-8'))
open(f'{zips}/byte80.csv', 'wb').write(head + b'\r\n\x80,,,,9,1,2,35,139\r\n')
# A spreadsheet's "Unicode text": UTF-16 LE with its mark, tab-delimited.
utf8 = open('tests/data/sample-utf8.csv', encoding='utf-8', newline='').read()
open(f'{zips}/unicode.txt', 'wb').write(b'\xff\xfe' + utf8.replace(',', '\t').encode('utf-16-le'))
PY
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$zips"
compare_both "a download" zip-one -q --plane auto -o @OUT "@$zips/dl/01000-22.0a.zip"
compare_both "a stored download" zip-stored -q --plane 9 -o @OUT "@$zips/dl/02000-22.0a.zip"
compare_both "a folder of downloads merged" zip-merge -q --merge -o @OUT "@$zips/dl"
compare_both "a download without a CSV" zip-none -q -o @OUT "@$zips/none.zip"
compare_both "a download with two CSV files" zip-two -q -o @OUT "@$zips/two.zip"
compare_both "a download's CSV with a NUL" zip-nul -q -o @OUT "@$zips/with-nul.zip"
compare_both "a code page 932 entry name" zip-cp932 -q -o @OUT "@$zips/cp932.zip"
compare_both "a flipped byte in a download" zip-crc -q -o @OUT "@$zips/crc.zip"
compare_both "a self-extracting download" zip-sfx -q --plane auto -o @OUT "@$zips/sfx.zip"
compare_both "an empty .zip" zip-empty -q -o @OUT "@$zips/empty.zip"
compare_both "two entries of one name merged" zip-twice -q --merge -o @OUT "@$zips/twice.zip"
compare_both "an entry name with control bytes" zip-control -q --merge -o @OUT "@$zips/control.zip"
compare_both "a UTF-8 line in code page 932 text" text-mixed -q -o @OUT "@$zips/mixed.csv"
compare_both "a byte no code page 932 character holds" text-byte80 -q -o @OUT "@$zips/byte80.csv"
compare_both "UTF-16 tab-delimited text" text-utf16 -q --plane 9 -o @OUT "@$zips/unicode.txt"
echo "== The Windows --help and README.txt: the same exit codes, in 79 columns"
# The exit codes a text lists under its heading 終了コード, one a line.
exit_codes() {
  tr -d '\r' | iconv -f CP932 -t UTF-8 |
    awk '/終了コード/ { inside = 1; next } /^ *$/ { inside = 0 } inside && /^ +[0-9]+  / { print $1 }' | tr '\n' ' '
}
set +e
run_wine "$work/bin/pelmora-convert.exe" --help >"$work/help.txt" 2>&1
help_status=$?
set -e
readme="$build/src/win32/README.txt"
help_codes="$(exit_codes <"$work/help.txt")"
readme_codes="$(exit_codes <"$readme")"
for text in "$work/help.txt" "$readme"; do
  wide="$(tr -d '\r' <"$text" | LC_ALL=C awk 'length($0) > 79 { print NR ": " length($0) }')"
  if [ -n "$wide" ]; then
    echo "DIFFERENT: $(basename "$text") has lines wider than 79 columns:" $wide
    mismatches=$((mismatches + 1))
  fi
done
if [ "$help_status" -ne 0 ] || [ "$help_codes" != "0 1 2 129 130 " ] || [ "$readme_codes" != "$help_codes" ]; then
  echo "DIFFERENT: exit codes of pelmora-convert.exe --help ($help_status): $help_codes; of README.txt: $readme_codes"
  mismatches=$((mismatches + 1))
fi

echo "== Windows and Linux pelmora-convert: the report"
# The JSON agrees once the names of files and the times are set aside; the picture to the byte.
mask_report() { sed -E 's/^(\s*"(name|modified|created|output|about)": )"[^"]*"/\1"-"/' "$1"; }
# As compare_both, with "@REPORT" the report's name in each side's own folder.
compare_report() {
  local tag="$1" out="$2"
  shift 2
  local linux_args=() windows_args=() arg
  for arg in "$@"; do
    case "$arg" in
      @REPORT)
        linux_args+=("$work/id/linux/$out")
        windows_args+=("$(to_windows "$work/id/windows/$out")")
        ;;
      @OUT)
        linux_args+=("$work/id/linux/$out.mif")
        windows_args+=("$(to_windows "$work/id/windows/$out.mif")")
        ;;
      @*)
        linux_args+=("${arg#@}")
        windows_args+=("$(to_windows "${arg#@}")")
        ;;
      *)
        linux_args+=("$arg")
        windows_args+=("$arg")
        ;;
    esac
  done
  set +e
  "$linux_convert" "${linux_args[@]}" >/dev/null 2>&1
  local linux_status=$?
  run_windows_convert "$work/id/$out.windows-report.err" "${windows_args[@]}"
  local windows_status=$?
  set -e
  runs=$((runs + 1))
  local problem=""
  [ "$linux_status" -eq "$windows_status" ] || problem="exit $linux_status on Linux, $windows_status on Windows"
  if [ -s "$work/id/linux/$out.json" ] && [ -s "$work/id/windows/$out.json" ]; then
    cmp -s <(mask_report "$work/id/linux/$out.json") <(mask_report "$work/id/windows/$out.json") ||
      { problem="$problem .json differs"; diff <(mask_report "$work/id/linux/$out.json") \
          <(mask_report "$work/id/windows/$out.json") | head -20; }
    cmp -s "$work/id/linux/$out.svg" "$work/id/windows/$out.svg" || problem="$problem .svg differs"
  else
    problem="$problem a report is missing"
  fi
  if [ -n "$problem" ]; then
    echo "DIFFERENT: $tag:$problem"
    mismatches=$((mismatches + 1))
  fi
}
mkdir -p "$work/id/report"
cp tests/data/report-faults.csv "$work/id/report/13000-22.0a.csv"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$work/id/report"
compare_report "the report of the known faults" report-faults -q --plane auto --report @REPORT -o @OUT \
  "@$work/id/report/13000-22.0a.csv"
compare_report "the report of a failed run" report-strict -q --strict --report @REPORT -o @OUT \
  "@$work/id/report/13000-22.0a.csv"
compare_report "the report of a merge" report-merge -q --report @REPORT --merge -o @OUT "@$parts/1.csv" \
  "@$parts/2.CSV" "@$parts/3.csv" "@$src/utf8-bom.csv"
compare_report "the report of a download" report-zip -q --report @REPORT -o @OUT "@$zips/dl/01000-22.0a.zip"
compare_report "the report of the district level" report-district -q --report @REPORT -o @OUT "@$src/district.csv"
done_at=$SECONDS

echo "Cross build: $((wine_started - started)) s; Wine part: $((done_at - wine_started)) s" \
  "(fresh prefix $((prefix_done - wine_started)) s, core tests $((tests_done - prefix_done)) s," \
  "$runs conversions each way $((done_at - tests_done)) s)"
if [ "$mismatches" -ne 0 ]; then
  echo "$mismatches of $runs Windows conversions differ from Linux."
  exit 1
fi
reruns_said=""
[ "$wine_reruns" -eq 0 ] || reruns_said=" ($wine_reruns run again after Wine lost its server's connection)"
echo "All $runs Windows conversions are byte-identical to Linux$reruns_said."

bash scripts/test-windows-gui.sh "$work"

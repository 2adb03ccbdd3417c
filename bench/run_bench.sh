#!/usr/bin/env bash
# Converts a generated source of RECORDS records (default 1,000,000) in latitude/longitude and
# in zone 9 with pelmora-convert, then with ogr2ogr's MapInfo driver, and prints the figures.
# Needs a release build in build/ (bash scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
records=${RECORDS:-1000000}
convert=./build/src/cli/pelmora-convert
generate=./build/bench/pelmora_gen_source
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$generate" --records "$records" --layout current -o "$work/src.csv"
bytes=$(stat -c %s "$work/src.csv")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "source: $records records, $mb MB"

# Prints one result line from GNU time's "wall rss" output.
report() {
  local name=$1 wall=$2 rss=$3
  awk -v n="$name" -v w="$wall" -v r="$rss" -v rec="$records" -v b="$bytes" 'BEGIN {
    printf "%-24s %7.2f s  %10.0f records/s  %7.1f MB/s  peak RSS %6.1f MiB\n", n, w, rec / w, b / 1e6 / w, r / 1024 }'
}

measure() {  # name, command...
  local name=$1
  shift
  cat /dev/null >"$work/time"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r wall rss <"$work/time"
  report "$name" "$wall" "$rss"
  last_wall=$wall
}

cat "$work/src.csv" >/dev/null  # the first run should not pay for reading the disk
measure "pelmora latitude/long." "$convert" -q -o "$work/ll.mif" "$work/src.csv"
ll_wall=$last_wall
measure "pelmora zone 9" "$convert" -q --plane 9 -o "$work/z9.mif" "$work/src.csv"

if command -v ogr2ogr >/dev/null; then
  # The X/Y column names as the file's own CP932 bytes: 経度 and 緯度.
  x=$(printf '\x8c\x6f\x93\x78')
  y=$(printf '\x88\xdc\x93\x78')
  measure "ogr2ogr latitude/long." ogr2ogr -f "MapInfo File" -dsco FORMAT=MIF "$work/ogr.mif" "$work/src.csv" \
    -oo X_POSSIBLE_NAMES="$x" -oo Y_POSSIBLE_NAMES="$y"
  awk -v a="$last_wall" -v b="$ll_wall" 'BEGIN { printf "ratio ogr2ogr / pelmora (latitude/long.): %.1f x\n", a / b }'
fi
awk -v b="$bytes" 'BEGIN { printf "memory bound (1.3 x source + 40 MiB): %.1f MiB\n", 1.3 * b / 1048576 + 40 }'

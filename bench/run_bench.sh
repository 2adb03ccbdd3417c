#!/usr/bin/env bash
# Converts a generated source of RECORDS records (default 1,000,000, today's layout) with
# pelmora-convert in latitude/longitude (also with --report), in zone 9 and in zone 9 from the
# projected latitude/longitude (--reproject), with the core as the window runs it
# (128-byte buffers), and with ogr2ogr's MapInfo driver; times the two floors (the source
# read as each path takes it, whole for the window, streamed for the command line, then the
# same output bytes written in 128-byte and in the command line's blocks, each from one
# reused buffer of the block size); prints wall, user and sys seconds
# and peak memory of each (the run of median wall time of RUNS, default 5), then the ratios.
# The ratios to the floors are also taken pair by pair, the two commands run in turn RUNS
# times, since the machine's speed drifts between the rows of the table.
# Needs a release build in build/ (bash scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
records=${RECORDS:-1000000}
runs=${RUNS:-5}  # of each command; the median is printed
cli_block=$((1 << 20))  # pelmora-convert's write buffer
cli_read_block=$((2 << 20))  # and the blocks it streams its sources in
bin=./build/bench
convert=./build/src/cli/pelmora-convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/pelmora_gen_source" --records "$records" --layout current -o "$work/src.csv"
bytes=$(stat -c %s "$work/src.csv")
echo "source: $records records, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB"
printf '%-30s %8s %8s %8s %12s %13s\n' "" "wall s" "user s" "sys s" "records/s" "peak RSS MiB"

declare -A wall
measure() {  # key, label, command...
  local key=$1 label=$2
  shift 2
  : >"$work/times"
  for ((run = 0; run < runs; ++run)); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
    cat "$work/time" >>"$work/times"
    rm -f "$work"/out.* "$work"/floor.*
  done
  # The run of median wall time: on a shared machine single runs swing by two or three times.
  read -r w u s rss < <(sort -n "$work/times" | sed -n "$(((runs + 1) / 2))p")
  wall[$key]=$w
  awk -v l="$label" -v w="$w" -v u="$u" -v s="$s" -v r="$rss" -v n="$records" 'BEGIN {
    printf "%-30s %8.2f %8.2f %8.2f %12.0f %13.1f\n", l, w, u, s, n / (w > 0 ? w : 0.01), r / 1024 }'
  rm -f "$work"/out.* "$work"/floor.*
}
# Runs two commands (strings of this script's own variables) in turn, RUNS times each, and
# prints the median of the ratios of their wall times, pair by pair.
paired() {  # label, command A, command B
  local label=$1 a=$2 b=$3
  : >"$work/pairs"
  for ((run = 0; run < runs; ++run)); do
    local t0 t1 t2
    t0=$(date +%s%N)
    eval "$a" >/dev/null 2>&1
    t1=$(date +%s%N)
    rm -f "$work"/out.* "$work"/floor.*
    eval "$b" >/dev/null 2>&1
    t2=$(date +%s%N)
    rm -f "$work"/out.* "$work"/floor.*
    awk -v a=$((t1 - t0)) -v b=$((t2 - t1)) 'BEGIN { printf "%.4f\n", a / b }' >>"$work/pairs"
  done
  awk -v l="$label" -v r="$(sort -n "$work/pairs" | sed -n "$(((runs + 1) / 2))p")" \
    'BEGIN { printf "%-52s %6.2f x\n", l, r }'
}
ratio() {  # label, numerator key, denominator key
  awk -v l="$1" -v a="${wall[$2]}" -v b="${wall[$3]}" 'BEGIN { printf "%-52s %6.2f x\n", l, a / (b > 0 ? b : 0.01) }'
}

cat "$work/src.csv" >/dev/null  # the first run should not pay for reading the disk
# The output sizes for the floors, from one run that is kept.
"$convert" -q -o "$work/sizes.mif" "$work/src.csv"
mif_bytes=$(stat -c %s "$work/sizes.mif")
mid_bytes=$(stat -c %s "$work/sizes.mid")
rm -f "$work"/sizes.*

measure cli_ll "pelmora-convert latitude/long." "$convert" -q -o "$work/out.mif" "$work/src.csv"
measure cli_z9 "pelmora-convert zone 9" "$convert" -q --plane 9 -o "$work/out.mif" "$work/src.csv"
measure cli_z9r "pelmora-convert zone 9, reproject" "$convert" -q --plane 9 --reproject -o "$work/out.mif" "$work/src.csv"
measure cli_report "pelmora-convert lat/long, --report" "$convert" -q --report "$work/report" -o "$work/out.mif" "$work/src.csv"
measure core_ll "core, 128-byte files (window)" "$bin/pelmora_bench_core" "$work/src.csv" "$work/out.mif" latlong
measure floor_large "floor, streamed, $((cli_block >> 10)) KiB" "$bin/pelmora_bench_floor" "$work/src.csv" "$mif_bytes" "$mid_bytes" "$cli_block" "$work/floor" "$cli_read_block"
measure floor_small "floor, 128-byte blocks" "$bin/pelmora_bench_floor" "$work/src.csv" "$mif_bytes" "$mid_bytes" 128 "$work/floor"
# The same source as a download: deflated in a folder of an archive, as the publisher ships it.
(cd "$work" && mkdir -p 13000-22.0a && ln src.csv 13000-22.0a/13_2023.CSV && zip -q -r src.zip 13000-22.0a)
zip_bytes=$(stat -c %s "$work/src.zip")
measure unzip "unzip -p (inflate alone)" sh -c 'unzip -p "$1" >/dev/null' sh "$work/src.zip"
measure cli_zip "pelmora-convert, the archive" "$convert" -q -o "$work/out.mif" "$work/src.zip"
measure core_zip "core, the archive (window)" "$bin/pelmora_bench_core" "$work/src.zip" "$work/out.mif" latlong
have_ogr=0
if command -v ogr2ogr >/dev/null; then
  have_ogr=1
  # The X/Y column names as the file's own CP932 bytes: 経度 and 緯度.
  x=$(printf '\x8c\x6f\x93\x78')
  y=$(printf '\x88\xdc\x93\x78')
  measure ogr "ogr2ogr latitude/long." ogr2ogr -f "MapInfo File" -dsco FORMAT=MIF "$work/out.mif" "$work/src.csv" \
    -oo X_POSSIBLE_NAMES="$x" -oo Y_POSSIBLE_NAMES="$y"
fi

echo
ratio "pelmora-convert / its streamed floor (goal <= 1.5)" cli_ll floor_large
[ "$have_ogr" -eq 0 ] || ratio "ogr2ogr / pelmora-convert (goal >= 40)" ogr cli_ll
ratio "core with 128-byte files / 128-byte floor (goal <= 1.15)" core_ll floor_small
ratio "zone 9 --reproject / zone 9 (goal <= 1.3)" cli_z9r cli_z9
ratio "--report / without it (goal <= 1.5 on 4 cores or more)" cli_report cli_ll
echo "the same, run in turn, the median of $runs pairs:"
paired "  pelmora-convert / its streamed floor" \
  '"$convert" -q -o "$work/out.mif" "$work/src.csv"' \
  '"$bin/pelmora_bench_floor" "$work/src.csv" "$mif_bytes" "$mid_bytes" "$cli_block" "$work/floor" "$cli_read_block"'
paired "  zone 9 --reproject / zone 9" \
  '"$convert" -q --plane 9 --reproject -o "$work/out.mif" "$work/src.csv"' \
  '"$convert" -q --plane 9 -o "$work/out.mif" "$work/src.csv"'
paired "  --report / without it" \
  '"$convert" -q --report "$work/report" -o "$work/out.mif" "$work/src.csv"' \
  '"$convert" -q -o "$work/out.mif" "$work/src.csv"'
paired "  core with 128-byte files / 128-byte floor" \
  '"$bin/pelmora_bench_core" "$work/src.csv" "$work/out.mif" latlong' \
  '"$bin/pelmora_bench_floor" "$work/src.csv" "$mif_bytes" "$mid_bytes" 128 "$work/floor"'
awk -v a="${wall[cli_zip]}" -v u="${wall[unzip]}" -v c="${wall[cli_ll]}" \
  'BEGIN { printf "%-52s %6.2f x\n", "archive / (unzip -p + the CSV'"'"'s) (goal <= 1.1)", a / (u + c > 0 ? u + c : 0.01) }'
# The archive beside the text inside it and beside unzip's inflate alone.
inflater=zlib
ldd "$convert" 2>/dev/null | grep -q libisal && inflater=ISA-L
echo "the archive ($inflater inflates it), wall s: pelmora-convert ${wall[cli_zip]} (goal <= 0.12), unzip -p ${wall[unzip]}, the CSV ${wall[cli_ll]}"
ratio "pelmora-convert, the archive / the CSV (goal <= 3)" cli_zip cli_ll
ratio "pelmora-convert, the archive / unzip -p" cli_zip unzip
paired "  the same, run in turn: the archive / the CSV" \
  '"$convert" -q -o "$work/out.mif" "$work/src.zip"' \
  '"$convert" -q -o "$work/out.mif" "$work/src.csv"'
paired "  the same, run in turn: the archive / unzip -p" \
  '"$convert" -q -o "$work/out.mif" "$work/src.zip"' \
  'unzip -p "$work/src.zip" >/dev/null'
# The archive's wall cannot go below its entry's inflate on one thread: that alone, and what
# inflating it on several threads at once would cost (a probe, not the converter).
if [ -x "$bin/pelmora_bench_inflate" ]; then
  echo "the archive's entry inflated alone, best of 7 runs:"
  "$bin/pelmora_bench_inflate" "$work/src.zip" 1024 1 4 8 | sed 's/^/  /' || echo "  (not measured)"
fi
echo "memory goal of pelmora-convert, which streams its sources: 64 MiB (with --report, plus the 40 MiB of its duplicate check; with the archive, read ahead, plus 8 MiB)"
awk -v b="$bytes" 'BEGIN { printf "memory bound of the window'"'"'s path (1.3 x source + 40 MiB): %.1f MiB\n", 1.3 * b / 1048576 + 40 }'
awk -v b="$bytes" -v z="$zip_bytes" 'BEGIN { printf "memory bound of the archive (1.3 x CSV + archive + 40 MiB): %.1f MiB\n", (1.3 * b + z) / 1048576 + 40 }'

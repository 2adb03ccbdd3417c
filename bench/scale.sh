#!/usr/bin/env bash
# Converts generated sources of 1, 5 and 20 million records (the last about 2 GB) in
# latitude/longitude and prints, for each, the wall time, records per second and peak RSS
# beside the memory goal (64 MiB, whatever the source: sources are streamed), so that
# linear growth can be read off. Then merges 47 generated sources of 20 million records in
# all, sized as the prefectures' shares of the population (a few large, many small), and
# prints its time per million records beside the single 20-million-record source's, and its
# peak RSS beside the same goal, then the same merge with --report beside the goal of 64 MiB
# and the duplicate check's 40 MiB.
# Last the same 47 sources as zip archives, merged from their folder, beside the merge of the
# CSV files (same bytes, time per million), then the two merges run in turn RUNS times (default
# 3), since the machine's speed drifts between them, and the median of their ratios.
#   SCALE_RECORDS  the record counts (default "1000000 5000000 20000000")
#   SCALE_MERGE    the merge's records in all, or 0 for no merge (default 20000000)
#   BUILD_DIR      a release build with pelmora-convert and the generator (default build)
#   RUNS           the pairs of merges run in turn (default 3)
# Needs about 5.5 GB of free space in the temporary folder for the largest case, and as much
# for the merge.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
convert=$build/src/cli/pelmora-convert
generate=$build/bench/pelmora_gen_source
[ -x "$convert" ] && [ -x "$generate" ] || { echo "build first: bash scripts/setup.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%11s %9s %8s %7s %7s %11s %9s %12s %10s\n' records "source MB" "wall s" "user s" "sys s" "records/s" "s per 1M" \
  "peak RSS MiB" "goal MiB"
for records in ${SCALE_RECORDS:-1000000 5000000 20000000}; do
  "$generate" --records "$records" --layout current -o "$work/src.csv"
  bytes=$(stat -c %s "$work/src.csv")
  cat "$work/src.csv" >/dev/null  # from the page cache, as the smaller sources are
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$convert" -q -o "$work/out.mif" "$work/src.csv"
  read -r wall user sys rss <"$work/time"
  awk -v n="$records" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
    printf "%11d %9.1f %8.2f %7.2f %7.2f %11.0f %9.2f %12.1f %10.1f\n", n, b / 1e6, w, u, s, n / w, w / (n / 1e6),
      r / 1024, 64 }'
  # One thread must give the very bytes of several.
  PELMORA_THREADS=1 "$convert" -q -o "$work/one.mif" "$work/src.csv"
  if cmp -s "$work/one.mif" "$work/out.mif" && cmp -s "$work/one.mid" "$work/out.mid"; then
    echo "            one thread: the same bytes"
  else
    echo "            one thread: DIFFERENT BYTES"
  fi
  rm -f "$work/src.csv" "$work"/out.mi? "$work"/one.mi?
  per_million_single=$(awk -v n="$records" -v w="$wall" 'BEGIN { printf "%.3f", w / (n / 1e6) }')
  single_records=$records
done

merge_records=${SCALE_MERGE:-20000000}
[ "$merge_records" -gt 0 ] || exit 0
# Population of each prefecture in thousands (2020 census, rounded), Hokkaido to Okinawa.
weights="5225 1238 1211 2302 960 1068 1833 2867 1933 1939 7345 6284 14048 9237 2201 1035 1133 767 810 2048
1979 3633 7542 1770 1414 2578 8838 5465 1324 922 553 671 1888 2800 1342 719 950 1335 692 5135 811 1312 1738
1124 1070 1588 1467"
mkdir "$work/merge"
awk -v total="$merge_records" -v w="$weights" 'BEGIN {
  n = split(w, ws, /[ \n]+/); sum = 0; for (i = 1; i <= n; i++) sum += ws[i]
  left = total
  for (i = 1; i <= n; i++) { r = i < n ? int(total * ws[i] / sum + 0.5) : left; left -= r; print i, r }
}' | while read -r i r; do
  "$generate" --records "$r" --layout current --seed "$i" -o "$(printf '%s/merge/%02d.csv' "$work" "$i")"
done
largest=$(stat -c %s "$work"/merge/*.csv | sort -n | tail -1)
total_bytes=$(cat "$work"/merge/*.csv | wc -c)
/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$convert" -q --merge -o "$work/merged.mif" "$work/merge"
read -r wall user sys rss <"$work/time"
echo
printf '%-36s %11s %9s %8s %7s %7s %9s %12s %10s\n' "" records "source MB" "wall s" "user s" "sys s" "s per 1M" \
  "peak RSS MiB" "goal MiB"
awk -v n="$merge_records" -v b="$total_bytes" -v l="$largest" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" \
  -v single="${per_million_single:-}" -v sn="${single_records:-0}" 'BEGIN {
  pm = w / (n / 1e6)
  printf "%-36s %11d %9.1f %8.2f %7.2f %7.2f %9.3f %12.1f %10.1f\n", "merge of 47 sources (largest " sprintf("%.0f", l / 1e6) " MB)",
    n, b / 1e6, w, u, s, pm, r / 1024, 64
  if (single != "") printf "time per 1M records: merge %.3f s, single %d-record source %.3f s, ratio %.3f (goal <= 1.1)\n",
    pm, sn, single, pm / single
  printf "peak RSS %.1f MiB, goal 64 MiB: %s\n", r / 1024, r / 1024 <= 64 ? "inside" : "OUTSIDE"
}'
# The same merge with its report: the duplicate check of each source may take 40 MiB more.
/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$convert" -q --report "$work/report" --merge -o "$work/merged.mif" "$work/merge" >/dev/null
read -r wall_report user_report sys_report rss_report <"$work/time"
awk -v w="$wall_report" -v u="$user_report" -v s="$sys_report" -v r="$rss_report" -v plain="$wall" 'BEGIN {
  printf "merge with --report: wall %.2f s (%.2f x without), user %.2f s, sys %.2f s, peak RSS %.1f MiB, goal 104 MiB: %s\n",
    w, w / (plain > 0 ? plain : 0.01), u, s, r / 1024, r / 1024 <= 104 ? "inside" : "OUTSIDE"
}'

# The same 47 sources as downloads: each deflated in a folder of its own archive, then the
# national layer made straight from the folder of archives.
mkdir "$work/zips"
for csv in "$work"/merge/*.csv; do
  name=$(basename "$csv" .csv)
  (cd "$work/merge" && mkdir "$name" && ln "$name.csv" "$name/${name}_2023.CSV" && zip -q -r "$work/zips/$name.zip" "$name" &&
    rm -r "$name")
done
zip_bytes=$(cat "$work"/zips/*.zip | wc -c)
/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$convert" -q --merge -o "$work/merged-zips.mif" "$work/zips"
read -r zwall zuser zsys zrss <"$work/time"
cmp -s "$work/merged.mid" "$work/merged-zips.mid" || echo "the merge of the archives differs from the CSV files' merge"
# The archives are inflated ahead, as many at a time as there are formatting threads (at most
# four), each in a ring of 8 MiB beside the streamed run's 64 MiB.
threads=${PELMORA_THREADS:-$(nproc)}
readers=$((threads > 4 ? 4 : threads))
[ "$readers" -gt 1 ] || readers=0
zip_goal=$((64 + 8 * readers))
awk -v n="$merge_records" -v b="$zip_bytes" -v w="$zwall" -v u="$zuser" -v s="$zsys" -v r="$zrss" -v l="$largest" \
  -v csv="$wall" -v g="$zip_goal" -v k="$readers" 'BEGIN {
  printf "%-36s %11d %9.1f %8.2f %7.2f %7.2f %9.3f %12.1f %10.1f\n", "merge of 47 archives", n, b / 1e6, w, u, s,
    w / (n / 1e6), r / 1024, g
  printf "time per 1M records: archives %.3f s, CSV files %.3f s, ratio %.3f (goal <= 1.3)\n", w / (n / 1e6),
    csv / (n / 1e6), w / csv
  printf "peak RSS %.1f MiB, goal 64 MiB + 8 MiB for each of %d archives read ahead = %d MiB: %s\n", r / 1024, k, g,
    r / 1024 <= g ? "inside" : "OUTSIDE"
}'
runs=${RUNS:-3}
: >"$work/pairs"
for ((run = 0; run < runs; ++run)); do
  t0=$(date +%s%N)
  "$convert" -q --merge -o "$work/merged-zips.mif" "$work/zips"
  t1=$(date +%s%N)
  "$convert" -q --merge -o "$work/merged.mif" "$work/merge"
  t2=$(date +%s%N)
  awk -v a=$((t1 - t0)) -v b=$((t2 - t1)) 'BEGIN { printf "%.4f\n", a / b }' >>"$work/pairs"
done
awk -v r="$(sort -n "$work/pairs" | sed -n "$(((runs + 1) / 2))p")" -v n="$runs" \
  'BEGIN { printf "the same, run in turn, the median of %d pairs: archives / CSV files %.3f (goal <= 1.3)\n", n, r }'

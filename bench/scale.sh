#!/usr/bin/env bash
# Converts generated sources of 1, 5 and 20 million records (the last about 2 GB) in
# latitude/longitude and prints, for each, the wall time, records per second and peak RSS
# beside the memory bound (1.3 x source + 40 MiB), so that linear growth can be read off.
#   SCALE_RECORDS  the record counts (default "1000000 5000000 20000000")
#   BUILD_DIR      a release build with pelmora-convert and the generator (default build)
# Needs about 5.5 GB of free space in the temporary folder for the largest case.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
convert=$build/src/cli/pelmora-convert
generate=$build/bench/pelmora_gen_source
[ -x "$convert" ] && [ -x "$generate" ] || { echo "build first: bash scripts/setup.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%11s %9s %8s %7s %7s %11s %9s %12s %10s\n' records "source MB" "wall s" "user s" "sys s" "records/s" "s per 1M" \
  "peak RSS MiB" "bound MiB"
for records in ${SCALE_RECORDS:-1000000 5000000 20000000}; do
  "$generate" --records "$records" --layout current -o "$work/src.csv"
  bytes=$(stat -c %s "$work/src.csv")
  cat "$work/src.csv" >/dev/null  # from the page cache, as the smaller sources are
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$convert" -q -o "$work/out.mif" "$work/src.csv"
  read -r wall user sys rss <"$work/time"
  awk -v n="$records" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
    printf "%11d %9.1f %8.2f %7.2f %7.2f %11.0f %9.2f %12.1f %10.1f\n", n, b / 1e6, w, u, s, n / w, w / (n / 1e6),
      r / 1024, 1.3 * b / 1048576 + 40 }'
  rm -f "$work/src.csv" "$work/out.mif" "$work/out.mid"
done

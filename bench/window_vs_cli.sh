#!/usr/bin/env bash
# Compares a run of RECORDS records (default 1,000,000) started from the main window with
# the same run from pelmora-convert, and with a run reporting to a do-nothing window. The
# window runs on a virtual X server (xvfb-run) so that its painting is real. Prints the
# figures and the ratio window / pelmora-convert, whose goal is at most 1.2.
#   bash bench/window_vs_cli.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
records=${RECORDS:-1000000}
repeats=${REPEATS:-5}
# On a memory file system when there is one, so that the figures are the programs' work
# and not the disk's.
work=$(mktemp -d -p "$([ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$work"' EXIT

"$build/bench/pelmora_gen_source" --records "$records" -o "$work/source.csv"
echo "source: $records records, $(stat -c %s "$work/source.csv") bytes"
cat "$work/source.csv" >/dev/null  # no run should pay for reading the disk

# The runs take turns, so that a busy spell of the machine hits every kind; each figure is
# the best of its kind, in wall-clock seconds and in processor seconds (user and system, all
# threads), the steadier of the two on a shared machine.
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t + 0 < b + 0) ? t : b }'; }
cli_wall="" cli_cpu="" null_wall="" null_cpu="" win_wall="" win_cpu="" platform=""
for _ in $(seq "$repeats"); do
  /usr/bin/time -f "%e %U %S" -o "$work/time" \
    "$build/src/cli/pelmora-convert" --quiet -o "$work/cli.mif" "$work/source.csv"
  read -r wall user sys <"$work/time"
  cli_wall=$(best "$wall" "$cli_wall")
  cli_cpu=$(best "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')" "$cli_cpu")
  if command -v xvfb-run >/dev/null; then
    env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" \
      "$build/bench/pelmora_bench_window" "$work/source.csv" "$work" 1 2>/dev/null >"$work/window.txt"
  else
    QT_QPA_PLATFORM=offscreen "$build/bench/pelmora_bench_window" "$work/source.csv" "$work" 1 \
      2>/dev/null >"$work/window.txt"
  fi
  null_wall=$(best "$(awk '/^null window/ {print $4}' "$work/window.txt")" "$null_wall")
  null_cpu=$(best "$(awk '/^null window/ {print $7}' "$work/window.txt")" "$null_cpu")
  win_wall=$(best "$(awk '/^main window/ {print $4}' "$work/window.txt")" "$win_wall")
  win_cpu=$(best "$(awk '/^main window/ {print $7}' "$work/window.txt")" "$win_cpu")
  platform=$(sed -n 's/.*platform \([a-z]*\).*/\1/p' "$work/window.txt")
done
echo "best of $repeats rounds, seconds:      wall    cpu"
printf '  pelmora-convert                %7.3f %7.3f\n' "$cli_wall" "$cli_cpu"
printf '  run with a do-nothing window   %7.3f %7.3f\n' "$null_wall" "$null_cpu"
printf '  run from the main window (%s) %7.3f %7.3f\n' "$platform" "$win_wall" "$win_cpu"
awk -v w="$win_wall" -v c="$cli_wall" -v wc="$win_cpu" -v cc="$cli_cpu" 'BEGIN {
  printf "window / pelmora-convert: %.3f wall, %.3f cpu (goal: at most 1.2)\n", w / c, wc / cc }'
cmp -s "$work/cli.mif" "$work/window.mif" && cmp -s "$work/cli.mid" "$work/window.mid" &&
  echo "both runs wrote the same MIF and MID files"

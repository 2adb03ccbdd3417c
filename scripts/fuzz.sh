#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# replays the kept crash inputs, then fuzzes each target for a bounded time, two at a time.
# A failure keeps its input under fuzz/regressions/<fuzzer>/ and fails the script.
#   FUZZ_SECONDS   time per fuzzer (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
fuzzers=(CsvFuzzer SysUtilsFuzzer MifFloatFuzzer ConversionFuzzer ZipFuzzer)

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELMORA_BUILD_FUZZERS=ON -DPELMORA_BUILD_TESTS=OFF -DPELMORA_BUILD_GUI=OFF >/dev/null
cmake --build build-fuzz --parallel 2 --target "${fuzzers[@]}"

# The runs write their files in a scratch folder of their own, in memory where possible.
scratch_base=/dev/shm
[ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
work=$(mktemp -d -p "$scratch_base" pelmora-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
[ -x /usr/lib/llvm-14/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

failed=()

replay() {
  local fuzzer=$1 dir=fuzz/regressions/$1
  compgen -G "$dir/*" >/dev/null || return 0
  if ! "build-fuzz/fuzz/$fuzzer" "$dir"/* >"$work/$fuzzer.replay.log" 2>&1; then
    echo "$fuzzer: a kept regression input fails again:"
    tail -n 30 "$work/$fuzzer.replay.log"
    return 1
  fi
}

fuzz() {
  local fuzzer=$1
  mkdir -p "$work/corpus/$fuzzer" "$work/artifacts/$fuzzer"
  if "build-fuzz/fuzz/$fuzzer" -max_total_time="$seconds" -max_len=12000 -timeout=20 \
      -artifact_prefix="$work/artifacts/$fuzzer/" "$work/corpus/$fuzzer" "fuzz/corpus/$fuzzer" \
      >"$work/$fuzzer.log" 2>&1; then
    echo "$fuzzer: $(grep -E '^Done [0-9]+ runs' "$work/$fuzzer.log" | tail -n 1), no failure"
    return 0
  fi
  echo "$fuzzer: FAILED"
  grep -E -A 12 'property broken|ERROR: |runtime error' "$work/$fuzzer.log" | head -n 60 || tail -n 40 "$work/$fuzzer.log"
  mkdir -p "fuzz/regressions/$fuzzer"
  for input in "$work/artifacts/$fuzzer"/*; do
    [ -e "$input" ] || continue
    cp "$input" "fuzz/regressions/$fuzzer/"
    echo "$fuzzer: input kept as fuzz/regressions/$fuzzer/$(basename "$input")"
    # A CI clone is thrown away: the log keeps small inputs too.
    [ "$(stat -c %s "$input")" -le 16384 ] && echo "$fuzzer: input (base64): $(base64 -w0 "$input")"
  done
  return 1
}

for fuzzer in "${fuzzers[@]}"; do
  replay "$fuzzer" || failed+=("$fuzzer")
done

# Two cores: two fuzzers at a time.
for ((i = 0; i < ${#fuzzers[@]}; i += 2)); do
  pids=()
  for fuzzer in "${fuzzers[@]:i:2}"; do
    fuzz "$fuzzer" >"$work/$fuzzer.summary" 2>&1 &
    pids+=("$!:$fuzzer")
  done
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then failed+=("${entry#*:}"); fi
    cat "$work/${entry#*:}.summary"
  done
done

passed=$(( ${#fuzzers[@]} - $(printf '%s\n' "${failed[@]}" | sort -u | grep -c . || true) ))
echo "fuzzing: $passed passed, $(( ${#fuzzers[@]} - passed )) failed"
[ ${#failed[@]} -eq 0 ]

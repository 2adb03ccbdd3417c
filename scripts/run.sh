#!/usr/bin/env bash
# Sets everything up, then converts the bundled sample with pelmora-convert.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out="$(pwd)/out"
mkdir -p "$out"
./build/src/cli/pelmora-convert --plane auto -o "$out/sample.mif" tests/data/sample.csv
echo "Output: $out/sample.mif and $out/sample.mid"

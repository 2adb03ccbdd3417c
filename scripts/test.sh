#!/usr/bin/env bash
# Sets everything up, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build --output-on-failure --parallel 2
bash scripts/test-package.sh
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh
bash scripts/test-windows.sh

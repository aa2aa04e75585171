#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
script/bootstrap
cmake --preset test
cmake --build --preset test
ctest --test-dir build/test --output-on-failure --timeout 300 -j "$(nproc)"
# Fuzz targets build with clang in a tree of their own and run for a bounded time.
if [ -x fuzz/run.sh ]; then fuzz/run.sh; fi

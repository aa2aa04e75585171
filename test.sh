#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
script/bootstrap
# Objects cached from another clone of the project are reused: paths inside it
# count relative to the clone, and the debug info may name the other folder.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake --preset test
cmake --build --preset test
ctest --test-dir build/test --output-on-failure --timeout 300 -j "$(nproc)"
# Fuzz targets build with clang in a tree of their own and run for a bounded time.
if [ -x fuzz/run.sh ]; then fuzz/run.sh; fi

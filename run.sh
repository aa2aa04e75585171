#!/usr/bin/env bash
# Builds the release binary and runs it with the given arguments. Build output
# goes to standard error so that standard output belongs to vorn alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
(
  cd "$root"
  script/bootstrap
  if [ ! -f build/release/build.ninja ]; then cmake --preset release >&2; fi
  cmake --build --preset release >&2
)
exec "$root/build/release/vorn" "$@"

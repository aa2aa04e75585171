#!/usr/bin/env bash
# Builds the JSON reader fuzz target with clang (libFuzzer, ASan, UBSan) into
# build/fuzz and runs it for a bounded time from the seed corpus. Any crash,
# sanitizer report or hang fails with a non-zero exit. Arguments go to
# libFuzzer as they are (for example -fork=4).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-30}"
cxx="${FUZZ_CXX:-clang++-14}"
launcher=()
if command -v ccache >/dev/null; then launcher=(ccache); fi
mkdir -p "$out/obj" "$out/corpus-json_reader"

flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I"$root/tallow/include" -I"$root/platform/include")
sources=("$root"/tallow/src/json/*.cpp "$root"/tallow/src/model/*.cpp "$root/platform/src/text.cpp"
         "$root/fuzz/json_reader.cpp")
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  "${launcher[@]}" "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  objects+=("$obj")
done
"$cxx" "${flags[@]}" "${objects[@]}" -lfmt $(pkg-config --libs icu-uc) -o "$out/json_reader"

# New inputs go to build/fuzz; the seeds in the repository stay as they are.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  "$out/json_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$out/" -print_final_stats=1 "$@" \
  "$out/corpus-json_reader" "$root/fuzz/corpus/json_reader"

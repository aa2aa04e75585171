#!/usr/bin/env bash
# Line coverage of what a fuzz target's corpus reaches: builds the targets
# with clang's source-based coverage into build/fuzz-coverage, runs every
# input of the corpus directories given (by default the router's seeds and
# what fuzz/run.sh added to them) once, and prints the line coverage of the
# files named in COVERAGE_FILES (by default the MCP server core and the
# second factor). Needs llvm-profdata-14 and llvm-cov-14 (Debian: llvm-14).
#   fuzz/coverage.sh [CORPUS_DIR...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz-coverage"
target="${COVERAGE_TARGET:-routes}"
files="${COVERAGE_FILES:-marrow/src/pipeline.cpp marrow/src/server.cpp gantry/src/web/second_factor.cpp}"
corpora=("$@")
if ((${#corpora[@]} == 0)); then
  corpora=("$root/fuzz/corpus/$target")
  if [ -d "$root/build/fuzz/corpus-$target" ]; then corpora+=("$root/build/fuzz/corpus-$target"); fi
fi

# Two levels below the root, as the unity batches' includes expect.
FUZZ_OUT="$out" FUZZ_FLAGS="-fprofile-instr-generate -fcoverage-mapping" FUZZ_BUILD_ONLY=1 "$root/fuzz/run.sh"

rm -f "$out"/*.profraw
# One profile a process: libFuzzer may run inputs in children.
LLVM_PROFILE_FILE="$out/$target-%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
  "$out/$target" -runs=0 -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${corpora[@]}" >"$out/replay.log" 2>&1 ||
  { tail -40 "$out/replay.log"; exit 1; }
llvm-profdata-14 merge -sparse "$out"/*.profraw -o "$out/$target.profdata"

# Files as the report names them: relative to the root, or by a longer path.
report="$(llvm-cov-14 report "$out/$target" -instr-profile="$out/$target.profdata")"
echo "file                                   lines  missed  covered"
for file in $files; do
  # Columns: file, regions, missed, cover, functions, missed, executed, lines, missed, cover, ...
  line="$(awk -v f="$file" '$1 == f || substr($1, length($1) - length(f)) == "/" f { print $8, $9, $10; exit }' <<<"$report")"
  if [ -z "$line" ]; then
    echo "$file: not in the report"
    continue
  fi
  read -r lines missed cover <<<"$line"
  printf '%-38s %6s  %6s  %7s\n' "$file" "$lines" "$missed" "$cover"
done

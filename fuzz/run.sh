#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build/fuzz
# and runs each for a bounded time from its seed corpus: the JSON reader
# (FUZZ_SECONDS, 30 s by default), the database URL reader
# (FUZZ_URL_SECONDS, 15 s), and the web service's cookie parser, session
# token verifier, form decoder and URL parser (FUZZ_WEB_SECONDS, 15 s each). The fuzzing
# compiler's library has no <expected>; fuzz/compat stands in for it there. Any crash, sanitizer report or hang fails with a
# non-zero exit. Arguments go to libFuzzer as they are (for example -fork=4).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-30}"
url_seconds="${FUZZ_URL_SECONDS:-15}"
web_seconds="${FUZZ_WEB_SECONDS:-15}"
cxx="${FUZZ_CXX:-clang++-14}"
launcher=()
if command -v ccache >/dev/null; then launcher=(ccache); fi
mkdir -p "$out/obj"

flags=(-std=c++2b -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I"$root/fuzz/compat" -I"$root/tallow/include" -I"$root/platform/include"
       -I"$root/platform/os/include" -I"$root/platform/log/include" -I"$root/platform/http/include"
       -I"$root/gantry/include")

# build NAME SOURCES...: in the compile pass starts compiling each source not
# yet started (a source shared by several targets is compiled once), at most
# one job a core; in the link pass links build/fuzz/NAME.
jobs_max="$(nproc)"
running=0
failed=0
declare -A started=()
reap() {
  local status=0
  wait -n || status=$?
  running=$((running - 1))
  if ((status)); then failed=1; fi
}
object() {
  local rel="${1#"$root"/}"
  echo "$out/obj/${rel//\//_}.o"
}
build() {
  local name="$1"
  shift
  local objects=() src
  for src in "$@"; do
    objects+=("$(object "$src")")
    if [ "$pass" = compile ] && [ -z "${started[$src]:-}" ]; then
      started[$src]=1
      while ((running >= jobs_max)); do reap; done
      "${launcher[@]}" "$cxx" "${flags[@]}" -c "$src" -o "$(object "$src")" &
      running=$((running + 1))
    fi
  done
  if [ "$pass" = link ]; then
    "$cxx" "${flags[@]}" "${objects[@]}" -lfmt -lsodium -ldl $(pkg-config --libs icu-uc) -o "$out/$name"
  fi
}

# run NAME SECONDS [ARGS...]: new inputs go to build/fuzz; the seeds in the
# repository stay as they are.
run() {
  local name="$1" time="$2"
  shift 2
  mkdir -p "$out/corpus-$name"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$out/$name" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/" -print_final_stats=1 "$@" \
    "$out/corpus-$name" "$root/fuzz/corpus/$name"
}

for pass in compile link; do
  build json_reader "$root"/tallow/src/json/*.cpp "$root"/tallow/src/model/*.cpp "$root/platform/src/text.cpp" \
    "$root/fuzz/json_reader.cpp"
  build database_url "$root/gantry/src/url.cpp" "$root/platform/src/text.cpp" "$root/fuzz/database_url.cpp"
  session=("$root/gantry/src/web/session.cpp" "$root/gantry/src/crypto.cpp" "$root/platform/src/text.cpp"
           "$root/platform/src/error.cpp" "$root/platform/src/secret.cpp" "$root/platform/os/src/os.cpp"
           "$root/platform/os/src/digest.cpp" "$root/platform/os/src/library.cpp")
  build cookie_parser "${session[@]}" "$root/fuzz/cookie_parser.cpp"
  build session_cookie "${session[@]}" "$root/fuzz/session_cookie.cpp"
  build form_decoder "$root/platform/http/src/urlencoded.cpp" "$root/platform/src/text.cpp" "$root/fuzz/form_decoder.cpp"
  build web_url "$root/platform/src/url.cpp" "$root/platform/src/text.cpp" "$root/fuzz/web_url.cpp"
  if [ "$pass" = compile ]; then
    while ((running)); do reap; done
    if ((failed)); then exit 1; fi
  fi
done

run json_reader "$seconds" "$@"
run database_url "$url_seconds" "$@"
run cookie_parser "$web_seconds" "$@"
run session_cookie "$web_seconds" "$@"
run form_decoder "$web_seconds" "$@"
run web_url "$web_seconds" "$@"

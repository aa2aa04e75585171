#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build/fuzz
# and runs each for a bounded time from its seed corpus: the JSON reader
# (FUZZ_SECONDS, 30 s by default), the database URL reader
# (FUZZ_URL_SECONDS, 15 s), and the web service's cookie parser, session
# token verifier, form decoder and URL parser (FUZZ_WEB_SECONDS, 15 s each), and
# whole requests to the web service's router (FUZZ_ROUTES_SECONDS, 15 s). The fuzzing
# compiler's library has no <expected>; fuzz/compat stands in for it there. Any crash, sanitizer report or hang fails with a
# non-zero exit. Arguments go to libFuzzer as they are (for example -fork=4).
# FUZZ_OUT (another tree), FUZZ_FLAGS (more compile and link flags) and
# FUZZ_BUILD_ONLY=1 (build, run nothing) are for fuzz/coverage.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${FUZZ_OUT:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-30}"
url_seconds="${FUZZ_URL_SECONDS:-15}"
web_seconds="${FUZZ_WEB_SECONDS:-15}"
routes_seconds="${FUZZ_ROUTES_SECONDS:-15}"
cxx="${FUZZ_CXX:-clang++-14}"
launcher=()
if command -v ccache >/dev/null; then launcher=(ccache); fi
mkdir -p "$out/obj" "$out/unity"

flags=(-std=c++2b -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I"$root/fuzz/compat" -I"$root/tallow/include" -I"$root/platform/include"
       -I"$root/platform/os/include" -I"$root/platform/log/include" -I"$root/platform/http/include"
       -I"$root/gantry/include" ${FUZZ_FLAGS:-})
# Per target: more flags for its compiles and more libraries for its link.
extra=()
libs=()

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
      "${launcher[@]}" "$cxx" "${flags[@]}" "${extra[@]}" -c "$src" -o "$(object "$src")" &
      running=$((running + 1))
    fi
  done
  if [ "$pass" = link ]; then
    "$cxx" "${flags[@]}" "${objects[@]}" -lfmt -lsodium -ldl $(pkg-config --libs icu-uc) "${libs[@]}" -o "$out/$name"
  fi
}

# unity NAME SOURCES...: batches of at most eight sources of one library, each
# batch one translation unit in build/fuzz/unity, named in `batches`. Headers
# are read once a batch rather than once a file, which halves what the
# router's target costs to build; the test build batches the same libraries.
batches=()
unity() {
  local name="$1" i=0 file=""
  shift
  for src in "$@"; do
    if ((i % 8 == 0)); then
      file="$out/unity/${name}_$((i / 8)).cpp"
      : >"$file.next"
      batches+=("$file")
    fi
    # Relative to build/fuzz/unity, so the batch reads alike in every clone.
    echo "#include \"../../../${src#"$root"/}\"" >>"$file.next"
    i=$((i + 1))
  done
  # Unchanged batches keep their time stamps.
  for file in "$out/unity/${name}"_*.cpp.next; do
    if cmp -s "$file" "${file%.next}"; then rm "$file"; else mv "$file" "${file%.next}"; fi
  done
}

# The router's sources: the web service and everything `vorn mcp serve` links
# for it. Files whose file-local names repeat another's are batches of one.
r="$root"
unity platform_core "$r"/platform/src/*.cpp
unity platform_os $(ls "$r"/platform/os/src/*.cpp | grep -v /files.cpp)
unity platform_os_files "$r/platform/os/src/files.cpp"
unity platform_log "$r"/platform/log/src/*.cpp
unity platform_http "$r"/platform/http/src/*.cpp
unity platform_mcp "$r"/platform/mcp/src/*.cpp
unity platform_term "$r/platform/term/src/terminal.cpp"
unity tallow_json "$r"/tallow/src/json/*.cpp
unity tallow_model "$r"/tallow/src/model/*.cpp
unity tallow_client "$r"/tallow/src/*.cpp
unity tallow_api "$r"/tallow/src/api/*.cpp
unity marrow "$r"/marrow/src/*.cpp "$r"/marrow/src/tools/*.cpp
unity marrow_web "$r"/marrow/src/web/*.cpp
lone=(grants web/account_pages web/second_factor web/serve web/oauth_token web/oauth_authorize web/auth_mw)
gantry=()
for src in "$r"/gantry/src/*.cpp "$r"/gantry/src/web/*.cpp; do
  rel="${src#"$r"/gantry/src/}"
  rel="${rel%.cpp}"
  if [[ " ${lone[*]} " == *" $rel "* ]]; then unity "gantry_${rel//\//_}" "$src"; else gantry+=("$src"); fi
done
unity gantry "${gantry[@]}"
routes_sources=("${batches[@]}")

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
    "$root/platform/src/working_memory.cpp" \
    "$root/fuzz/json_reader.cpp"
  build database_url "$root/gantry/src/url.cpp" "$root/platform/src/text.cpp" "$root/fuzz/database_url.cpp"
  session=("$root/gantry/src/web/session.cpp" "$root/gantry/src/crypto.cpp" "$root/platform/src/text.cpp"
           "$root/platform/src/error.cpp" "$root/platform/src/secret.cpp" "$root/platform/os/src/os.cpp"
           "$root/platform/os/src/digest.cpp" "$root/platform/os/src/library.cpp")
  build cookie_parser "${session[@]}" "$root/fuzz/cookie_parser.cpp"
  build session_cookie "${session[@]}" "$root/fuzz/session_cookie.cpp"
  build form_decoder "$root/platform/http/src/urlencoded.cpp" "$root/platform/src/text.cpp" "$root/fuzz/form_decoder.cpp"
  build web_url "$root/platform/src/url.cpp" "$root/platform/src/text.cpp" "$root/fuzz/web_url.cpp"
  # Clang 14 miscompiles coroutines under the function sanitizer and leaves
  # their PC tables short, so this target goes without both; password
  # hashing is cheap in it alone.
  extra=(-fno-sanitize=function -fno-sanitize-coverage=pc-table -DGANTRY_CHEAP_PASSWORD_HASHING
         -I"$root/platform/mcp/include" -I"$root/platform/term/include" -I"$root/marrow/include")
  libs=(-lsqlite3 -lSQLiteCpp -lboost_url -lpthread)
  build routes "${routes_sources[@]}" "$root/fuzz/routes.cpp"
  extra=()
  libs=()
  if [ "$pass" = compile ]; then
    while ((running)); do reap; done
    if ((failed)); then exit 1; fi
  fi
done

if [ -n "${FUZZ_BUILD_ONLY:-}" ]; then exit 0; fi

run json_reader "$seconds" "$@"
run database_url "$url_seconds" "$@"
run cookie_parser "$web_seconds" "$@"
run session_cookie "$web_seconds" "$@"
run form_decoder "$web_seconds" "$@"
run web_url "$web_seconds" "$@"
run routes "$routes_seconds" "$@"

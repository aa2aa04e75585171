// Arbitrary text into the database URL reader and the parent-directory rule
// built on it. What must hold:
// - Neither crashes, whatever the bytes; the reader refuses only with
//   std::invalid_argument and a reason.
// - A URL that does not read names no directory.
// - A URL that reads names a non-empty path that is valid UTF-8, and reading
//   it again gives the same answer.
// - ":memory:" is in memory and names no directory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "gantry/db.hpp"
#include "platform/text.hpp"

namespace {

std::optional<gantry::db::DatabaseUrl> read(std::string_view url) {
  try {
    return gantry::db::read_database_url(url);
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()).empty()) __builtin_trap();
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto first = read(url);
  const auto parent = gantry::db::parent_dir_for_url(url);
  if (!first) {
    if (parent) __builtin_trap();
    return 0;
  }
  if (first->path.empty() || !platform::text::valid_utf8(first->path)) __builtin_trap();
  if (first->path == ":memory:" && (parent || !first->in_memory)) __builtin_trap();
  const auto again = read(url);
  if (!again || again->path != first->path || again->mode != first->mode || again->in_memory != first->in_memory ||
      again->shared_cache != first->shared_cache || again->immutable != first->immutable || again->vfs != first->vfs)
    __builtin_trap();
  return 0;
}

// The database URL reader. Kept free of SQLite so that it can be fuzzed alone.
#include <fmt/format.h>

#include <stdexcept>

#include "gantry/db.hpp"
#include "platform/text.hpp"

namespace gantry::db {

namespace {

// Removes every leading repeat of the prefix, not just one: "sqlite:sqlite:a.db" with prefix
// "sqlite:" gives "a.db".
std::string_view strip_all(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

DatabaseUrl read_database_url(std::string_view url) {
  const std::string_view rest = strip_all(strip_all(url, "sqlite://"), "sqlite:");
  const std::size_t question = rest.find('?');
  // With no '?', question is npos and substr takes all of rest as the path.
  const std::string_view path = rest.substr(0, question);
  DatabaseUrl out;
  if (path == ":memory:") {
    out.path = ":memory:";
    out.in_memory = true;
    out.shared_cache = true;
  } else {
    out.path = platform::text::percent_decode(path, false);
    if (!platform::text::valid_utf8(out.path)) throw std::invalid_argument("database path is not valid UTF-8");
    // An empty name would give every connection a private temporary database.
    if (out.path.empty()) throw std::invalid_argument("database path is empty");
  }
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  // Splits on '&'. Empty pieces, as in "mode=ro&&cache=shared" or after a trailing '&', are
  // skipped.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The last piece leaves query empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string key = platform::text::percent_decode(piece.substr(0, eq), true);
    // A key with no '=' gets an empty value, so a bare "immutable" throws bad_value while a bare
    // "vfs" sets an empty vfs.
    const std::string value = eq == std::string_view::npos ? std::string() : platform::text::percent_decode(piece.substr(eq + 1), true);
    auto bad_value = [&] { return std::invalid_argument(fmt::format("unknown value {} for `{}`", value, key)); };
    // Keys apply in order and later ones win: "mode=memory&cache=private" ends with shared_cache
    // false.
    if (key == "mode") {
      if (value == "ro") out.mode = DatabaseUrl::Mode::read_only;
      else if (value == "rw") out.mode = DatabaseUrl::Mode::read_write;
      else if (value == "rwc") out.mode = DatabaseUrl::Mode::read_write_create;
      else if (value == "memory") {
        out.mode = DatabaseUrl::Mode::memory;
        out.in_memory = true;
        out.shared_cache = true;
      } else throw bad_value();
    } else if (key == "cache") {
      if (value == "private") out.shared_cache = false;
      else if (value == "shared") out.shared_cache = true;
      else throw bad_value();
    } else if (key == "immutable") {
      if (value == "true" || value == "1") out.immutable = true;
      else if (value == "false" || value == "0") out.immutable = false;
      else throw bad_value();
    } else if (key == "vfs") {
      out.vfs = value;
    } else {
      // Any key not listed rejects the whole URL.
      throw std::invalid_argument(fmt::format("unknown query parameter `{}` while parsing connection URL", key));
    }
  }
  return out;
}

std::optional<std::filesystem::path> parent_dir_for_url(std::string_view url) {
  // This raw scan catches in-memory forms before any decoding: one "sqlite:" prefix, optional
  // "//", a "file:" prefix, ":memory:", or a literal "mode=memory" piece.
  if (url.starts_with("sqlite:")) {
    std::string_view rest = url.substr(7);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    const std::size_t question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    if (path.starts_with("file:")) path.remove_prefix(5);
    if (path == ":memory:") return std::nullopt;
    // start may equal query.size(), so an empty query still runs once with an empty piece. The
    // last piece ends at size(), and start then moves past it, ending the loop.
    for (std::size_t start = 0; start <= query.size();) {
      const std::size_t amp = std::min(query.find('&', start), query.size());
      const std::string_view piece = query.substr(start, amp - start);
      const std::size_t eq = piece.find('=');
      if (eq != std::string_view::npos && piece.substr(0, eq) == "mode" && piece.substr(eq + 1) == "memory")
        return std::nullopt;
      start = amp + 1;
    }
  }
  DatabaseUrl read;
  try {
    read = read_database_url(url);
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // open_with reports it
  }
  if (read.path == ":memory:") return std::nullopt;
  std::filesystem::path parent = std::filesystem::path(read.path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace gantry::db

/*
 * Hashes passwords with libsodium's Argon2id into a string that carries its own salt and cost,
 * checks a password against such a stored string, and counts a password's length in code points.
 * Verification first runs the stored text through a PHC-shape parser and logs and refuses
 * malformed text before libsodium sees it. Both hashing and verifying call ensure_sodium before
 * using libsodium.
 */
#include "gantry/passwords.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/text.hpp"
#include "sodium.hpp"

namespace gantry::password {

namespace {

#if defined(GANTRY_CHEAP_PASSWORD_HASHING)
// Only the router's fuzz target defines this, so a sign-up costs it no more
// than any other request; the service is never built with it.
constexpr unsigned long long ops_limit = crypto_pwhash_OPSLIMIT_MIN;
constexpr std::size_t mem_limit = crypto_pwhash_MEMLIMIT_MIN;
#else
// Cost of every new hash. The output string records these values, so changing them affects only
// hashes made afterwards; older hashes still verify with their own.
constexpr unsigned long long ops_limit = 2;
// In bytes: 19456 × 1024 = 19,922,944 bytes per hash.
constexpr std::size_t mem_limit = 19456u * 1024u;
#endif

// Characters allowed in parameter values, salt and hash: base64 plus '.' and '-'.
bool is_b64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '.' || c == '-';
}
// Characters allowed in an algorithm id or a parameter name.
bool is_name(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Why the text is no PHC string ("$id[$v=N][$k=v,...][$salt[$hash]]"), or
// empty when it is one.
std::string phc_fault(std::string_view text) {
  if (text.empty()) return "empty text";
  if (text.front() != '$') return "does not begin with '$'";
  std::vector<std::string_view> pieces;
  // Splits the text after the leading '$' at every '$', so pieces[0] always exists. For example,
  // "$a$v=19$m=1$s$h" gives a, v=19, m=1, s, h, and the checks below accept it.
  for (std::size_t start = 1;;) {
    const std::size_t end = text.find('$', start);
    // When end is npos, substr takes the rest of the text.
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view id = pieces[0];
  if (id.empty() || id.size() > 32 || !std::all_of(id.begin(), id.end(), is_name)) return "invalid algorithm name";
  std::size_t next = 1;
  auto is_pair_list = [](std::string_view piece) {
    if (piece.empty()) return false;
    for (std::size_t start = 0;;) {
      const std::size_t comma = piece.find(',', start);
      const std::string_view pair = piece.substr(start, comma == std::string_view::npos ? comma : comma - start);
      const std::size_t eq = pair.find('=');
      // A pair needs a non-empty name before the first '=' and a non-empty value after it. "m=",
      // "=1" and "a=b=c" all fail, the last because '=' is not a value character.
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == pair.size()) return false;
      const auto name = pair.substr(0, eq), value = pair.substr(eq + 1);
      if (!std::all_of(name.begin(), name.end(), is_name) || !std::all_of(value.begin(), value.end(), is_b64))
        return false;
      if (comma == std::string_view::npos) return true;
      start = comma + 1;
    }
  };
  // The version is optional and is looked for only right after the id.
  if (next < pieces.size() && pieces[next].starts_with("v=")) {
    const auto version = pieces[next].substr(2);
    if (version.empty() || !std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "invalid version";
    ++next;
  }
  // A piece containing '=' in this position is the parameter list; a piece without one is taken as
  // the salt.
  if (next < pieces.size() && pieces[next].find('=') != std::string_view::npos) {
    if (!is_pair_list(pieces[next])) return "invalid parameter list";
    ++next;
  }
  // next never exceeds pieces.size(), so this cannot underflow. Zero, one or two trailing pieces
  // pass, so "$a" alone is accepted.
  if (pieces.size() - next > 2) return "too many fields";
  for (; next < pieces.size(); ++next) {
    // An empty piece, such as the one after a trailing '$', is rejected here.
    if (pieces[next].empty() || !std::all_of(pieces[next].begin(), pieces[next].end(), is_b64))
      return "invalid salt or hash encoding";
  }
  return {};
}

}  // namespace

bool long_enough(std::string_view password) {
  std::size_t count = 0;
  // Counts code points, not bytes: each step advances by one decoded character's length, so "é"
  // counts once.
  for (std::size_t pos = 0; pos < password.size(); ++count) pos += platform::text::decode_utf8(password, pos).length;
  return count >= MIN_PASSWORD_LENGTH;
}

std::string hash_password(std::string_view password) {
  detail::ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops_limit, mem_limit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("hashing password failed: out of memory or parameters refused");
  return out;
}

bool verify_password(std::string_view password, std::string_view stored) {
  // Malformed stored text is logged and reported as a mismatch rather than thrown, so the caller
  // sees it as a wrong password.
  if (const std::string fault = phc_fault(stored); !fault.empty()) {
    platform::log::error("gantry::password", "stored password hash is not a valid PHC string", {{"error", fault}});
    return false;
  }
  detail::ensure_sodium();
  const std::string hash(stored);  // libsodium wants a terminated string
  // libsodium re-derives the hash with the salt and cost stored in hash and compares the results.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace gantry::password

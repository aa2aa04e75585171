// Arbitrary bytes as a session token, and as a correctly signed payload.
// What must hold: no crash; a token that opens seals back to a token that
// opens to the same session; a signed payload either opens or is refused
// as "deserializing browser session: ..."; a one-byte change of a good token
// never opens to another session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gantry/web/session.hpp"

namespace {

const gantry::web::SessionSigner& signer() {
  static const auto s = gantry::web::decode_session_key("K", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  return s;
}

void round_trip(const gantry::web::BrowserSession& session) {
  auto token = session.seal(signer());
  if (!token) return;  // a return path that is not UTF-8 cannot be written
  auto again = gantry::web::BrowserSession::open(signer(), *token);
  if (!again || !(*again == session)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using gantry::web::BrowserSession;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto opened = BrowserSession::open(signer(), input)) round_trip(*opened);

  const std::string token = signer().sign(input);
  auto signed_open = BrowserSession::open(signer(), token);
  if (signed_open) {
    round_trip(*signed_open);
    std::string changed = token;
    changed[size % changed.size()] ^= 1;
    auto tampered = BrowserSession::open(signer(), changed);
    if (tampered && !(*tampered == *signed_open)) __builtin_trap();
  } else if (!signed_open.error().starts_with("deserializing browser session: ")) {
    __builtin_trap();
  }
  return 0;
}

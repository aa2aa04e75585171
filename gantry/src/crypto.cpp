/*
 * Wraps libsodium for the service's secrets: URL-safe Base64 without padding, length-checked byte
 * comparison through sodium_memcmp, random tokens, the PKCE S256 check and decoding of the master
 * key from standard Base64. A Crypto holds that key and seals data with XChaCha20-Poly1305 as one
 * buffer of nonce, ciphertext and tag. seal_for, open_for and keyed_digest first derive a
 * per-purpose subkey, the HMAC-SHA256 of the purpose under the master key. Keys, subkeys and
 * decoded buffers are zeroed after use, and the master key again in the destructor.
 */
#include "gantry/crypto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "platform/error.hpp"
#include "platform/os/digest.hpp"
#include "platform/os/os.hpp"
#include "platform/text.hpp"
#include "sodium.hpp"

namespace gantry::crypto {

namespace {

constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The seal layout below relies on these sizes: a 24-byte nonce at the front and a 16-byte tag at
// the end.
static_assert(nonce_size == 24 && tag_size == 16);
static_assert(Crypto::key_size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

}  // namespace

std::string base64url(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Example: 32 bytes encode to 43 characters; the length macro counts one more for the
  // terminating zero, which is dropped here.
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
  detail::ensure_sodium();
  // Upper bound for the decoded size: 43 characters give 10 * 3 + 3 = 33 bytes of room for 32
  // decoded bytes. The string is then cut to the real length, and malformed text gives nullopt.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

bool same(std::string_view a, std::string_view b) {
  detail::ensure_sodium();
  // sodium_memcmp looks at every byte, whatever differs first.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256_hex(std::string_view text) { return platform::os::sha256_hex(text); }

// 32 random bytes, returned as a 43-character URL-safe string.
std::string generate_token() {
  detail::ensure_sodium();
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  return base64url(raw, sizeof raw);
}

// The challenge must equal the unpadded URL-safe Base64 of the verifier's SHA-256, which is always
// 43 characters, so a challenge of any other length is false before any byte is compared.
bool verify_pkce_s256(std::string_view verifier, std::string_view challenge) {
  const auto digest = platform::os::sha256(verifier);
  const std::string expected = base64url(digest.data(), digest.size());
  return expected.size() == challenge.size() && sodium_memcmp(expected.data(), challenge.data(), expected.size()) == 0;
}

Key decode_key(std::string_view variable, std::string_view text, std::string_view what) {
  const std::string_view trimmed = platform::text::trim(text);
  // Room for any length, so that a long key is reported by its length.
  Bytes decoded(trimmed.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const bool ok = sodium_base642bin(decoded.data(), decoded.size(), trimmed.data(), trimmed.size(), nullptr,
                                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  if (!ok) {
    // The buffer is zeroed before throwing, so decoded bytes of rejected text are not left behind.
    sodium_memzero(decoded.data(), decoded.size());
    platform::with_context(fmt::format("{} is not valid base64", variable), [] {
      throw std::runtime_error("expected standard Base64 with its \"=\" padding and no stray bits");
    });
  }
  // The ORIGINAL variant needs its padding: a 32-byte key is 44 characters ending in one "=". Any
  // other decoded length throws and reports the length found.
  if (length != key_size) {
    sodium_memzero(decoded.data(), decoded.size());
    throw std::runtime_error(fmt::format("{} must decode to {} bytes, got {}", what, key_size, length));
  }
  Key key;
  std::copy_n(decoded.begin(), key.size(), key.begin());
  sodium_memzero(decoded.data(), decoded.size());
  return key;
}

Crypto decode_master_key(std::string_view variable, std::string_view text) {
  Key key = decode_key(variable, text, "master key");
  Crypto crypto(key);
  // The local key is zeroed once the Crypto is built from it.
  sodium_memzero(key.data(), key.size());
  return crypto;
}

Crypto Crypto::from_env() {
  constexpr const char* variable = "GANTRY_MASTER_KEY";
  auto value = platform::os::env(variable);
  if (!value) {
    platform::with_context(fmt::format("{} environment variable is required", variable), [] {
      throw std::runtime_error("environment variable not found or not valid Unicode");
    });
  }
  // The environment value is wrapped in a Secret, and the plain string is wiped before decoding.
  platform::Secret text(*value);
  platform::wipe(*value);
  return decode_master_key(variable, text.expose());
}

Crypto::~Crypto() { sodium_memzero(key_.data(), key_.size()); }

namespace {

Bytes seal_under(const Key& key, std::span<const std::uint8_t> plaintext, std::string_view bound) {
  detail::ensure_sodium();
  // Example: 10 bytes of plaintext give 24 + 10 + 16 = 50 bytes. The random nonce fills the front
  // and is passed as the cipher's nonce. The ciphertext and tag are written after it. bound is
  // authenticated as additional data, so opening needs the same bound.
  Bytes sealed(nonce_size + plaintext.size() + tag_size);
  randombytes_buf(sealed.data(), nonce_size);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + nonce_size, &written, plaintext.data(),
                                                 plaintext.size(), reinterpret_cast<const unsigned char*>(bound.data()),
                                                 bound.size(), nullptr, sealed.data(), key.data()) != 0)
    throw std::runtime_error("AEAD encryption failed: cipher error");
  return sealed;
}

platform::Secret open_under(const Key& key, std::span<const std::uint8_t> sealed, std::string_view bound) {
  if (sealed.size() < nonce_size)
    throw std::runtime_error(fmt::format("ciphertext too short: {} bytes", sealed.size()));
  const std::size_t rest = sealed.size() - nonce_size;
  // Example: 50 bytes leave rest 26 and a 10-byte plaintext. Fewer than 40 bytes, a wrong key, a
  // different bound or altered bytes all throw the same authentication error.
  std::string plain(rest >= tag_size ? rest - tag_size : 0, '\0');
  unsigned long long written = 0;
  if (rest < tag_size ||
      crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr,
                                                 sealed.data() + nonce_size, rest,
                                                 reinterpret_cast<const unsigned char*>(bound.data()), bound.size(),
                                                 sealed.data(), key.data()) != 0)
    throw std::runtime_error("AEAD decryption failed: authentication failed");
  // The plaintext is put into a Secret, and the working string is wiped.
  platform::Secret secret(std::string_view(plain.data(), written));
  platform::wipe(plain);
  return secret;
}

// HMAC-SHA256 of the purpose under the storage key: one key per use.
Key derived(const Key& key, std::string_view purpose) {
  detail::ensure_sodium();
  // HMAC-SHA256 output is 32 bytes, the key size, so it fills the Key exactly.
  Key out{};
  crypto_auth_hmacsha256(out.data(), reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(),
                         key.data());
  return out;
}

}  // namespace

// Uses the master key directly with no bound, so these buffers do not open through open_for, and
// buffers from seal_for do not open here.
Bytes Crypto::encrypt(std::span<const std::uint8_t> plaintext) const { return seal_under(key_, plaintext, {}); }

platform::Secret Crypto::decrypt(std::span<const std::uint8_t> sealed) const { return open_under(key_, sealed, {}); }

Bytes Crypto::seal_for(std::string_view purpose, std::span<const std::uint8_t> plaintext,
                       std::string_view bound) const {
  // The subkey lives only for this one seal and is zeroed right after.
  Key key = derived(key_, purpose);
  Bytes sealed = seal_under(key, plaintext, bound);
  sodium_memzero(key.data(), key.size());
  return sealed;
}

std::optional<platform::Secret> Crypto::open_for(std::string_view purpose, std::span<const std::uint8_t> sealed,
                                                 std::string_view bound) const {
  Key key = derived(key_, purpose);
  std::optional<platform::Secret> out;
  // Any runtime_error from open_under, a too-short buffer included, becomes nullopt. The subkey is
  // zeroed on both paths.
  try {
    out = open_under(key, sealed, bound);
  } catch (const std::runtime_error&) {
  }
  sodium_memzero(key.data(), key.size());
  return out;
}

std::string Crypto::keyed_digest(std::string_view purpose, std::string_view text) const {
  Key sub = derived(key_, purpose);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sub.data());
  sodium_memzero(sub.data(), sub.size());
  // Example: the 32-byte MAC becomes 64 hex characters. The 65-byte buffer holds the zero that
  // sodium_bin2hex appends, which the returned string leaves out.
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return std::string(hex, 2 * sizeof mac);
}

}  // namespace gantry::crypto

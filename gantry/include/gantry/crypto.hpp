// The primitives every stored secret rests on: sealing with the storage key
// (XChaCha20-Poly1305), bearer tokens, SHA-256 digests and the PKCE check.
// Failures are exceptions carrying the texts below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gantry/bytes.hpp"
#include "platform/secret.hpp"

namespace gantry::crypto {

constexpr std::size_t key_size = 32;
using Key = std::array<std::uint8_t, key_size>;

// Trims Unicode white space, then decodes canonical padded standard Base64 of
// exactly 32 bytes. The variable's name appears only in the "not valid base64"
// error, `what` ("master key", "session key") in the length error. The caller
// wipes the key it gets.
Key decode_key(std::string_view variable, std::string_view text, std::string_view what);

// URL-safe Base64 without padding.
std::string base64url(const unsigned char* data, std::size_t size);
// Its strict reader: no padding, no character outside the alphabet, no stray
// low bits.
std::optional<std::string> from_base64url(std::string_view text);

// Equal texts; the time taken depends on the lengths only.
bool same(std::string_view a, std::string_view b);

// SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view text);

// 32 random bytes in URL-safe Base64 without padding: always 43 characters.
std::string generate_token();

// True when the unpadded URL-safe Base64 of SHA-256(verifier) equals the
// challenge; the comparison does not stop at the first difference.
bool verify_pkce_s256(std::string_view verifier, std::string_view challenge);

// The storage key. Sealed values are a fresh 24-byte nonce followed by the
// ciphertext and its 16-byte tag; no associated data is bound in.
class Crypto {
 public:
  static constexpr std::size_t key_size = crypto::key_size;

  // Reads GANTRY_MASTER_KEY; never generates a key.
  static Crypto from_env();

  Crypto(const Crypto& other) = default;
  Crypto& operator=(const Crypto& other) = default;
  ~Crypto();

  Bytes encrypt(std::span<const std::uint8_t> plaintext) const;
  Bytes encrypt(std::string_view plaintext) const { return encrypt(as_bytes(plaintext)); }
  // The plaintext bytes, wiped when the result is dropped.
  platform::Secret decrypt(std::span<const std::uint8_t> sealed) const;

  // HMAC-SHA256 of the text under a key derived from the storage key for
  // `purpose`, as 64 lowercase hexadecimal digits: a digest that a copy of
  // the database alone cannot be searched against.
  std::string keyed_digest(std::string_view purpose, std::string_view text) const;

  // Sealed for one use under a key derived from the storage key for
  // `purpose`, with `bound` as associated data: a value sealed for one use,
  // or bound to one account, never opens as another. For values handed to
  // the browser and back; nothing when the value does not open.
  Bytes seal_for(std::string_view purpose, std::span<const std::uint8_t> plaintext, std::string_view bound) const;
  std::optional<platform::Secret> open_for(std::string_view purpose, std::span<const std::uint8_t> sealed,
                                           std::string_view bound) const;

 private:
  friend Crypto decode_master_key(std::string_view variable, std::string_view text);
  explicit Crypto(const Key& key) : key_(key) {}
  Key key_;
};

// Trims Unicode white space, then decodes canonical padded standard Base64 of
// exactly 32 bytes. The variable's name appears only in the error message.
Crypto decode_master_key(std::string_view variable, std::string_view text);

}  // namespace gantry::crypto

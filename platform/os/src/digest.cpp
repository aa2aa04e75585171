/*
 * Computes SHA-256, SHA-384 and HMAC-SHA1 through OpenSSL's libcrypto, which is loaded at run time
 * rather than linked. crypto() resolves the five entry points on first use and keeps them in a
 * function-local static, so the library is opened and searched once per process. Every public
 * function goes through that table, and any failure of loading, lookup or hashing reaches the
 * caller as std::runtime_error.
 */
#include "platform/os/digest.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <stdexcept>

#include "platform/os/library.hpp"

namespace platform::os {

namespace {

#ifdef _WIN32
constexpr const char* kCryptoLibrary = "libcrypto-3-x64.dll";
#else
constexpr const char* kCryptoLibrary = "libcrypto.so.3";
#endif

// Function-pointer slots typed from the OpenSSL headers' own declarations, so each call through
// them is checked against the real signature.
struct CryptoApi {
  decltype(&EVP_Digest) digest;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_sha384) sha384;
  decltype(&EVP_sha1) sha1;
  decltype(&HMAC) hmac;
};

CryptoApi load_crypto() {
  // libcurl has usually loaded it already; then this only finds the handle.
  void* library = load_library(kCryptoLibrary);
  CryptoApi api{};
  // The loader hands back a data pointer. Copying its bytes into the function-pointer slot avoids
  // a cast between object and function pointers, and the assertion refuses any platform where the
  // two differ in size.
  auto resolve = [&](auto& slot, const char* name) {
    void* address = library_symbol(library, name);
    static_assert(sizeof slot == sizeof address);
    std::memcpy(&slot, &address, sizeof slot);
  };
  resolve(api.digest, "EVP_Digest");
  resolve(api.sha256, "EVP_sha256");
  resolve(api.sha384, "EVP_sha384");
  resolve(api.sha1, "EVP_sha1");
  resolve(api.hmac, "HMAC");
  return api;
}

const CryptoApi& crypto() {
  // The static is initialized once and thread-safely; if loading throws, it stays uninitialized
  // and the next call tries again.
  static const CryptoApi api = load_crypto();
  return api;
}

template <class Digest>
Digest digest(std::string_view bytes, const EVP_MD* md, const char* name) {
  Digest out{};
  unsigned int size = 0;
  // A written length other than the array's size also counts as failure, so a caller never gets a
  // partly filled digest.
  if (crypto().digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr) != 1 || size != out.size())
    throw std::runtime_error(std::string(name) + " failed");
  return out;
}

}  // namespace

Sha256 sha256(std::string_view bytes) { return digest<Sha256>(bytes, crypto().sha256(), "SHA-256"); }

Sha384 sha384(std::string_view bytes) { return digest<Sha384>(bytes, crypto().sha384(), "SHA-384"); }

Sha1 hmac_sha1(std::string_view key, std::string_view data) {
  Sha1 out{};
  unsigned int size = 0;
  if (crypto().hmac(crypto().sha1(), key.data(), static_cast<int>(key.size()),
                    reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size) == nullptr ||
      size != out.size())
    throw std::runtime_error("HMAC-SHA1 failed");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const Sha256 digest = sha256(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7", so 32 digest bytes
  // give 64 characters.
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace platform::os

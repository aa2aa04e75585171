#include "platform/os/digest.hpp"

#include <openssl/evp.h>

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

struct CryptoApi {
  decltype(&EVP_Digest) digest;
  decltype(&EVP_sha256) sha256;
};

CryptoApi load_crypto() {
  // libcurl has usually loaded it already; then this only finds the handle.
  void* library = load_library(kCryptoLibrary);
  CryptoApi api{};
  auto resolve = [&](auto& slot, const char* name) {
    void* address = library_symbol(library, name);
    static_assert(sizeof slot == sizeof address);
    std::memcpy(&slot, &address, sizeof slot);
  };
  resolve(api.digest, "EVP_Digest");
  resolve(api.sha256, "EVP_sha256");
  return api;
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  static const CryptoApi api = load_crypto();
  Sha256 out{};
  unsigned int size = 0;
  if (api.digest(bytes.data(), bytes.size(), out.data(), &size, api.sha256(), nullptr) != 1 || size != out.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const Sha256 digest = sha256(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace platform::os

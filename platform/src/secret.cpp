/*
 * Holds secret text in Secret and zeroes its bytes with libsodium before they are dropped or
 * replaced. set and both assignments call wipe first, so the old value is cleared before new text
 * is stored. The move assignment copies the text, then wipes the source.
 */
#include "platform/secret.hpp"

#include <sodium.h>

namespace platform {

void wipe(void* data, std::size_t size) noexcept {
  if (size != 0) sodium_memzero(data, size);
}

void wipe(std::string& text) noexcept {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
}

void Secret::wipe() noexcept {
  platform::wipe(text_);
  text_.clear();
}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) set(other.text_);
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = other.text_;
    other.wipe();
  }
  return *this;
}

void Secret::set(std::string_view text) {
  wipe();
  text_.assign(text);
}

}  // namespace platform

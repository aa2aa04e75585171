// A text whose memory is overwritten with zeros when it is dropped or replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Zeros the bytes in a way the optimizer cannot drop.
void wipe(void* data, std::size_t size) noexcept;
void wipe(std::string& text) noexcept;

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : text_(text) {}
  // Only literal arrays convert on their own: those are fixed texts of tests
  // and fixtures, never a token read at run time.
  template <std::size_t N>
  Secret(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT(google-explicit-constructor)
  Secret(const Secret& other) : text_(other.text_) {}
  Secret(Secret&& other) noexcept : text_(other.text_) { other.wipe(); }
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { wipe(); }

  // The old text is wiped before the new one is stored.
  void set(std::string_view text);
  const std::string& expose() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void wipe() noexcept;
  std::string text_;
};

}  // namespace platform

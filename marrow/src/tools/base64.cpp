/*
 * Converts between raw bytes and standard padded Base64 text. A table built at compile time maps
 * each byte value to its 6-bit index or to the invalid marker. encode packs three bytes into four
 * symbols and pads the final one or two bytes. decode first converts every complete group except
 * the last, then checks the final group's padding, length and unused bits before emitting its
 * bytes. Errors come back as message strings, not exceptions.
 */
#include "base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace marrow::tools::base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;
constexpr char pad = '=';

// Every entry starts out invalid, so any byte outside the 64 symbols, padding included, looks up
// as invalid.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(invalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

std::uint8_t value_of(char c) { return decode_table[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(std::size_t offset, char c) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Each pass packs three bytes into 24 bits and emits four 6-bit symbols, most significant first.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols and two pads, two give three symbols and one pad; for
  // example, 4 input bytes give 8 characters, which matches the reserve.
  if (rest > 0) {
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[(n >> 18) & 0x3F];
    out += alphabet[(n >> 12) & 0x3F];
    out += rest == 2 ? alphabet[(n >> 6) & 0x3F] : pad;
    out += pad;
  }
  return out;
}

// Faults are reported in the order a quad-wise decoder meets them: a stray
// last byte of a 4k+1 input first, then every complete group but the last in
// input order, then the last (possibly partial, possibly padded) group.
std::expected<std::string, std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // This fires only when the lone last symbol is outside the alphabet; a valid lone symbol fails
  // later, on length.
  if (rem == 1 && text[n - 1] != pad && value_of(text[n - 1]) == invalid)
    return std::unexpected(invalid_symbol(n - 1, text[n - 1]));

  // The last group stays for the tail, which may hold padding.
  std::size_t body = n - rem;
  // With no remainder the whole last group is held back for the tail; an empty input keeps body at
  // 0.
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = value_of(text[i + k]);
      if (v == invalid) return std::unexpected(invalid_symbol(i + k, text[i + k]));
      group = group << 6 | v;
    }
    out += static_cast<char>(group >> 16);
    out += static_cast<char>(group >> 8 & 0xFF);
    out += static_cast<char>(group & 0xFF);
  }

  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  char last = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const char c = text[body + k];
    if (c == pad) {
      // Padding can only follow two or three symbols.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, c));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return std::unexpected(invalid_symbol(body + first_pad, pad));
    const std::uint8_t v = value_of(c);
    if (v == invalid) return std::unexpected(invalid_symbol(body + k, c));
    symbols[count++] = v;
    last = c;
  }
  // For example, 5 valid symbols leave count at 1 and report length 5; an empty input skips this
  // check and decodes to an empty string.
  if (n > 0 && count < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + count));
  // An unpadded tail fails here: two symbols with no padding sum to 2.
  if ((padding + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::uint32_t tail = std::uint32_t{symbols[0]} << 26 | std::uint32_t{symbols[1]} << 20 |
                             std::uint32_t{symbols[2]} << 14 | std::uint32_t{symbols[3]} << 8;
  const std::size_t bytes = count * 6 / 8;
  // Masks the bits beyond the decoded bytes: two symbols give 12 / 8 = 1 byte, so the low 24 bits
  // of tail must all be zero.
  const std::uint32_t unused = ~0u >> (bytes * 8);
  if ((tail & unused) != 0)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned>(static_cast<unsigned char>(last)), body + count - 1));
  for (std::size_t b = 0; b < bytes; ++b) out += static_cast<char>(tail >> (24 - 8 * b) & 0xFF);
  return out;
}

}  // namespace marrow::tools::base64

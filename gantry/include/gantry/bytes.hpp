// Raw bytes as the store keeps them in BLOB columns.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gantry {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace gantry

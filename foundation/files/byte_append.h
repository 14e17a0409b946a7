// Little helpers for assembling byte records (file records, hashed recipe
// bytes) in a fixed byte order, independent of the host's.
#pragma once

#include <cstdint>
#include <vector>

namespace vell {

// Appends `value` as four bytes, least significant first.
inline void AppendU32Le(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xffu));
  bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xffu));
  bytes.push_back(static_cast<std::uint8_t>((value >> 16) & 0xffu));
  bytes.push_back(static_cast<std::uint8_t>((value >> 24) & 0xffu));
}

}  // namespace vell

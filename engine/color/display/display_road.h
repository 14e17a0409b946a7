// Which road a display image takes on the CPU.
#pragma once

#include <cstdint>

namespace vell {

enum class DisplayRoad : std::uint8_t {
  // Every step computes exactly what it computes alone: exports,
  // measurements, the reference of GPU parity.
  kExact,
  // Interactive previews: tables stand for some steps where they stay within
  // ΔE2000 0.3 of the exact road on display values.
  kPreview,
};

}  // namespace vell

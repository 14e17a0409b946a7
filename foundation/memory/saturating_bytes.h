// Byte arithmetic that saturates: sums and products that would exceed 64
// bits give the all-ones value, differences that would go below zero give 0.
#pragma once

#include <cstdint>
#include <limits>

namespace vell {

inline constexpr std::uint64_t kSaturatedBytes = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) { return a > kSaturatedBytes - b ? kSaturatedBytes : a + b; }

constexpr std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturatedBytes / a ? kSaturatedBytes : a * b;
}

constexpr std::uint64_t SatSub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// value × percent ÷ 100, exact in integers (quotient and remainder by 100).
constexpr std::uint64_t PercentOf(std::uint64_t value, std::uint64_t percent) {
  return SatAdd(SatMul(value / 100, percent), (value % 100) * percent / 100);
}

}  // namespace vell

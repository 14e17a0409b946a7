// The conversion (mask-removal) methods a roll can name in the project JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vell {

struct ConversionMethodEntry {
  std::int32_t id;
  std::string_view key;
  bool perFrame;  // a per-frame method, not one a roll can store
  std::string_view canonicalKey;
};

inline constexpr std::array<ConversionMethodEntry, 5> ConversionMethodTable = {{
    {0, "legacy_v1", false, "legacy_v1"},
    {1, "v5", false, "v5"},
    {2, "chart_reference", false, "chart_reference"},
    {3, "perframe", true, "v5"},
    {4, "spectral_v1", false, "spectral_v1"},
}};

// The id of an exact, case-sensitive key match; nothing for any other text.
constexpr std::optional<std::int32_t> FindConversionMethodId(std::string_view key) {
  for (const ConversionMethodEntry& entry : ConversionMethodTable) {
    if (entry.key == key) return entry.id;
  }
  return std::nullopt;
}

}  // namespace vell

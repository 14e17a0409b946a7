// The display views as the project JSON names them: one key per view id
// 0 to 19, and the mapping of stored keys (older names included) back to ids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vell {

struct DisplayViewEntry {
  std::int32_t id;
  std::string_view key;
};

inline constexpr std::array<DisplayViewEntry, 20> DisplayViewTable = {{
    {0, "opendrt"},
    {1, "aces_sdr"},
    {2, "classic_print"},
    {3, "studio_print"},
    {4, "fresh_print"},
    {5, "soft_cinema"},
    {6, "hdrbase"},
    {7, "hdrbase_open_shadow"},
    {8, "cineon"},
    {9, "opendrt_default"},
    {10, "opendrt_umbra"},
    {11, "soft_film"},
    {12, "ro3r"},
    {13, "frontier_crystal"},
    {14, "aces_sdr_zero_toe"},
    {15, "bw_digital_paper_v1"},
    {16, "crisp"},
    {17, "opendrt_no_toe"},
    {18, "opendrt_default_no_toe"},
    {19, "kestrine_standard_v1"},
}};

// The key written for `id`: its table key, "opendrt" for any id outside the
// table. Id 1 is not written at all; callers test for it first.
constexpr std::string_view DisplayViewKeyForId(std::int32_t id) {
  if (id < 0 || id >= static_cast<std::int32_t>(DisplayViewTable.size())) return DisplayViewTable[0].key;
  return DisplayViewTable[static_cast<std::size_t>(id)].key;
}

// The id a stored key reads as: older names first (they win over the table,
// so ids 3, 7, 12 and 16 come back as 1, 6, 6 and 1), then any table key;
// nothing for any other text. Comparisons are exact.
constexpr std::optional<std::int32_t> DisplayViewIdForStoredKey(std::string_view key) {
  if (key == "ro3r" || key == "hdrbase_open_shadow") return 6;
  if (key == "kodak2383") return 2;
  if (key == "crisp" || key == "fotokem" || key == "studio_print") return 1;
  if (key == "fujifilm") return 4;
  if (key == "soft_cinema" || key == "arrifilm") return 5;
  for (const DisplayViewEntry& entry : DisplayViewTable) {
    if (entry.key == key) return entry.id;
  }
  return std::nullopt;
}

}  // namespace vell

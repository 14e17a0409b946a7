// The display views as the project JSON names them: one key per view id
// 0 to 19, and the mapping of stored keys (older names included) back to ids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vell {

// The display view ids.
enum DisplayViewId : std::int32_t {
  kDisplayViewOpenDrt = 0,
  kDisplayViewAcesSdr = 1,
  kDisplayViewClassicPrint = 2,
  kDisplayViewStudioPrint = 3,
  kDisplayViewFreshPrint = 4,
  kDisplayViewSoftCinema = 5,
  kDisplayViewHdrBase = 6,
  kDisplayViewHdrBaseOpenShadow = 7,
  kDisplayViewCineon = 8,
  kDisplayViewOpenDrtDefault = 9,
  kDisplayViewOpenDrtUmbra = 10,
  kDisplayViewSoftFilm = 11,
  kDisplayViewRo3r = 12,
  kDisplayViewFrontierCrystal = 13,
  kDisplayViewAcesSdrZeroToe = 14,
  kDisplayViewBwDigitalPaper = 15,
  kDisplayViewCrisp = 16,
  kDisplayViewOpenDrtNoToe = 17,
  kDisplayViewOpenDrtDefaultNoToe = 18,
  kDisplayViewKestrineStandard = 19,
};

struct DisplayViewEntry {
  std::int32_t id;
  std::string_view key;
};

inline constexpr std::array<DisplayViewEntry, 20> DisplayViewTable = {{
    {kDisplayViewOpenDrt, "opendrt"},
    {kDisplayViewAcesSdr, "aces_sdr"},
    {kDisplayViewClassicPrint, "classic_print"},
    {kDisplayViewStudioPrint, "studio_print"},
    {kDisplayViewFreshPrint, "fresh_print"},
    {kDisplayViewSoftCinema, "soft_cinema"},
    {kDisplayViewHdrBase, "hdrbase"},
    {kDisplayViewHdrBaseOpenShadow, "hdrbase_open_shadow"},
    {kDisplayViewCineon, "cineon"},
    {kDisplayViewOpenDrtDefault, "opendrt_default"},
    {kDisplayViewOpenDrtUmbra, "opendrt_umbra"},
    {kDisplayViewSoftFilm, "soft_film"},
    {kDisplayViewRo3r, "ro3r"},
    {kDisplayViewFrontierCrystal, "frontier_crystal"},
    {kDisplayViewAcesSdrZeroToe, "aces_sdr_zero_toe"},
    {kDisplayViewBwDigitalPaper, "bw_digital_paper_v1"},
    {kDisplayViewCrisp, "crisp"},
    {kDisplayViewOpenDrtNoToe, "opendrt_no_toe"},
    {kDisplayViewOpenDrtDefaultNoToe, "opendrt_default_no_toe"},
    {kDisplayViewKestrineStandard, "kestrine_standard_v1"},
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
  if (key == "ro3r" || key == "hdrbase_open_shadow") return kDisplayViewHdrBase;
  if (key == "kodak2383") return kDisplayViewClassicPrint;
  if (key == "crisp" || key == "fotokem" || key == "studio_print") return kDisplayViewAcesSdr;
  if (key == "fujifilm") return kDisplayViewFreshPrint;
  if (key == "soft_cinema" || key == "arrifilm") return kDisplayViewSoftCinema;
  for (const DisplayViewEntry& entry : DisplayViewTable) {
    if (entry.key == key) return entry.id;
  }
  return std::nullopt;
}

}  // namespace vell

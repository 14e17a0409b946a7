#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "project/records/conversion_method_table.h"
#include "project/records/display_view_table.h"

namespace vell {
namespace {

// Every view id through the stored key and back: the older names among the
// table keys (ids 3, 7, 12, 16) come back as the views they stood for.
TEST(DisplayViewTable, EveryIdThroughItsStoredKey) {
  struct Row {
    std::int32_t id;
    const char* key;
    std::int32_t read_back;
  };
  const Row rows[] = {
      {0, "opendrt", 0},           {2, "classic_print", 2},     {3, "studio_print", 1},
      {4, "fresh_print", 4},       {5, "soft_cinema", 5},       {6, "hdrbase", 6},
      {7, "hdrbase_open_shadow", 6}, {8, "cineon", 8},          {9, "opendrt_default", 9},
      {10, "opendrt_umbra", 10},   {11, "soft_film", 11},       {12, "ro3r", 6},
      {13, "frontier_crystal", 13}, {14, "aces_sdr_zero_toe", 14}, {15, "bw_digital_paper_v1", 15},
      {16, "crisp", 1},            {17, "opendrt_no_toe", 17},  {18, "opendrt_default_no_toe", 18},
      {19, "kestrine_standard_v1", 19}, {-1, "opendrt", 0},     {20, "opendrt", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DisplayViewKeyForId(row.id), row.key) << row.id;
    EXPECT_EQ(DisplayViewIdForStoredKey(row.key), row.read_back) << row.id;
  }
  EXPECT_EQ(DisplayViewKeyForId(1), "aces_sdr");
  EXPECT_EQ(DisplayViewIdForStoredKey("aces_sdr"), 1);

  struct Alias {
    const char* key;
    std::optional<std::int32_t> id;
  };
  const Alias aliases[] = {{"kodak2383", 2}, {"fotokem", 1}, {"fujifilm", 4}, {"arrifilm", 5},
                           {"RO3R", std::nullopt}, {"", std::nullopt}, {"opendrt ", std::nullopt}};
  for (const auto& alias : aliases) EXPECT_EQ(DisplayViewIdForStoredKey(alias.key), alias.id) << alias.key;
}

TEST(ConversionMethodTable, ExactKeysOnly) {
  EXPECT_EQ(FindConversionMethodId("legacy_v1"), 0);
  EXPECT_EQ(FindConversionMethodId("v5"), 1);
  EXPECT_EQ(FindConversionMethodId("chart_reference"), 2);
  EXPECT_EQ(FindConversionMethodId("perframe"), 3);
  EXPECT_EQ(FindConversionMethodId("spectral_v1"), 4);
  for (const char* other : {"V5", "v6", "", "v5 "}) EXPECT_FALSE(FindConversionMethodId(other)) << other;
  EXPECT_TRUE(ConversionMethodTable[3].perFrame);
  EXPECT_EQ(ConversionMethodTable[3].canonicalKey, "v5");
  for (const auto& entry : ConversionMethodTable) {
    if (!entry.perFrame) {
      EXPECT_EQ(entry.canonicalKey, entry.key);
    }
  }
}

}  // namespace
}  // namespace vell

#include "engine/input/raw/raw_thumbnail_choice.h"
#include "engine/input/raw/libraw_decode_pipeline.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input/raw/libraw_adapter.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

constexpr int kJpeg = 4;

TEST(RawThumbnailChoice, Table) {
  struct Case {
    const char* name;
    std::vector<RawThumbnailInfo> items;
    std::uint32_t mainWidth;
    std::uint32_t mainHeight;
    std::int32_t minimum;
    int expected;
  };
  const std::vector<Case> cases = {
      {"only_small_jpeg", {{kJpeg, 160, 120, 5000}}, 160, 120, 256, -1},
      {"long_edge_exactly_minimum", {{kJpeg, 256, 192, 5000}}, 256, 192, 256, 0},
      {"minimum_not_positive", {{kJpeg, 1600, 1200, 5000}}, 1600, 1200, 0, -1},
      {"no_items", {}, 1600, 1200, 256, -1},
      {"smallest_sufficient_wins",
       {{kJpeg, 4000, 3000, 9}, {kJpeg, 160, 120, 9}, {kJpeg, 1600, 1200, 9}, {kJpeg, 1024, 768, 9}},
       4000, 3000, 256, 3},
      {"first_on_a_tie", {{kJpeg, 640, 480, 9}, {kJpeg, 480, 640, 9}}, 0, 0, 256, 0},
      {"other_formats_and_empty_items_skipped",
       {{1, 640, 480, 9}, {kJpeg, 640, 480, 0}, {kJpeg, 0, 480, 9}, {kJpeg, 800, 600, 9}},
       4000, 3000, 256, 3},
      {"aspect_outside_one_percent", {{kJpeg, 1600, 900, 9}, {kJpeg, 1600, 1200, 9}}, 4000, 3000, 256, 1},
      {"aspect_within_one_percent", {{kJpeg, 1600, 1190, 9}}, 4000, 3000, 256, 0},
      {"aspect_ignored_without_main_size", {{kJpeg, 1600, 900, 9}}, 0, 3000, 256, 0},
      {"only_eight_items_looked_at",
       {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
        {1, 1, 1, 1}, {kJpeg, 640, 480, 9}},
       0, 0, 256, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseThumbnailFromList(c.items, c.mainWidth, c.mainHeight, c.minimum), c.expected);
  }
}

TEST(RawThumbnailEstimate, Table) {
  constexpr std::uint64_t kMiB32 = 32ull * 1024 * 1024;
  struct Case {
    const char* name;
    std::uint64_t width, height, encoded;
    std::int32_t target;
    bool scaling;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"unscaled", 1000, 500, 100, 0, false, 100 + 1000 * 500 * 9 + kMiB32},
      {"scaling_not_allowed", 4000, 3000, 100, 500, false, 100 + 4000ull * 3000 * 9 + kMiB32},
      {"scale_eight", 4000, 3000, 100, 500, true, 100 + 500ull * 375 * 9 + kMiB32},
      {"scale_four", 4000, 3000, 100, 501, true, 100 + 1000ull * 750 * 9 + kMiB32},
      {"scale_two_rounds_up", 1001, 999, 7, 500, true, 7 + 501ull * 500 * 9 + kMiB32},
      {"target_too_large", 1000, 800, 7, 5000, true, 7 + 1000ull * 800 * 9 + kMiB32},
      {"zero_size", 0, 800, 7, 500, true, kThumbnailEstimateUnknown},
      {"pixel_overflow", 1ull << 40, 1ull << 40, 7, 0, false, kThumbnailEstimateUnknown},
      {"sum_overflow", 1, 1, kThumbnailEstimateUnknown - 8, 0, false, kThumbnailEstimateUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EstimateThumbnailBytes(c.width, c.height, c.encoded, c.target, c.scaling), c.expected);
  }
}

TEST(RawThumbnailEstimate, SensorSizeAndFileSizeStandInForAMissingThumbnail) {
  testing::TempDir dir;
  const std::string path = dir.File("a.dng");
  testing::SyntheticDngOptions options;
  options.width = 64;
  options.height = 48;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));
  auto raw = std::make_unique<VellLibRaw>();
  std::string reason;
  ASSERT_EQ(OpenRawWithPixelShiftMerge(*raw, path, &reason, false), 0) << reason;
  if (raw->imgdata.thumbnail.twidth == 0) {
    const std::uint64_t fileSize = testing::ReadFileBytes(path).size();
    EXPECT_EQ(EstimateThumbnailDecodeBytes(*raw, path, 0, false, -1), fileSize + 64 * 48 * 9 + 32ull * 1024 * 1024);
  }
  EXPECT_EQ(EstimateThumbnailDecodeBytes(*raw, path, 0, false, 5), kThumbnailEstimateUnknown);
  EXPECT_EQ(ChooseRawThumbnail(*raw, 4096), -1);
  raw->recycle();

  auto missing = std::make_unique<VellLibRaw>();
  EXPECT_NE(OpenRawWithPixelShiftMerge(*missing, dir.File("none.dng"), &reason, false), 0);
}

}  // namespace
}  // namespace vell

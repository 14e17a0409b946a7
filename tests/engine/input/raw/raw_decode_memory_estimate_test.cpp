#include <gtest/gtest.h>

#include "engine/input/raw/raw_decode_memory_estimate.h"
#include "engine/input/raw/raw_decode_plan.h"
#include "engine/input/raw/raw_decode_plan_probe.h"
#include "engine/input/raw/raw_decode_records.h"
#include "foundation/memory/saturating_bytes.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_dng_writer.h"

#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

RawOpenResult Bayer(std::int32_t w, std::int32_t h, std::optional<std::int32_t> images = 1) {
  RawOpenResult r;
  r.ok = true;
  r.cfaPattern = 0x94949494u;
  r.cfaKind = "bayer";
  r.rawWidth = w;
  r.rawHeight = h;
  r.rawImageCount = images;
  return r;
}

RawOpenResult LinearDng(std::int32_t w, std::int32_t h) {
  RawOpenResult r = Bayer(w, h);
  r.cfaPattern = 0u;
  r.cfaKind = "linear_rgb";
  r.samplesPerPixel = 3;
  r.dngVersion = 0x01040000u;
  return r;
}

RawDecodePlan Plan(std::uint32_t mode, std::int32_t w, std::int32_t h) {
  RawDecodePlan p;
  p.mode = mode;
  p.width = w;
  p.height = h;
  return p;
}

TEST(RawDecodeMemoryEstimateTest, RoutesAndBytesOfGeneralDecodes) {
  RawDecodePlan tiled = Plan(kRawDecodeTiledLinearDng, 6000, 4000);
  tiled.extraWorkingBytes = 32 * kMiB;
  RawDecodePlan tiledWhole = Plan(kRawDecodeWhole, 6000, 4000);
  tiledWhole.tiledLinearDng = true;
  RawOpenResult fourShot = Bayer(6000, 4000);
  fourShot.pentaxPixelShift = true;
  RawOpenResult noCfa = Bayer(12000, 10000);
  noCfa.cfaPattern.reset();
  RawOpenResult failed = Bayer(12000, 10000);
  failed.ok = false;
  struct Case {
    const char* name;
    std::uint64_t extra;
    RawOpenResult source;
    bool full;
    const RawDecodePlan* plan;
    std::optional<std::uint64_t> bytes;
    std::uint8_t route;
  };
  const Case cases[] = {
      {"60 MP single-image Bayer", 0, Bayer(7500, 8000), false, nullptr, std::nullopt, 0},
      {"100 MP Bayer at half size", 0, Bayer(10000, 10000), false, nullptr, 3700663296ull, 7},
      {"multi-image Bayer", 0, Bayer(6000, 4000, 4), true, nullptr, 24ull * 24000000 + 48ull * 24000000 + 96 * kMiB,
       7},
      {"four-colour multi-shot", 0, [&] { RawOpenResult r = fourShot; r.rawImageCount = 4; return r; }(), false, nullptr,
       1828663296ull, 7},
      {"small extra hits the floor", 50 * kMiB, Bayer(6000, 4000, 4), false, nullptr,
       std::max<std::uint64_t>(50 * kMiB + 24ull * 24000000 + 48ull * 6000000 + 96 * kMiB, 553648128ull), 7},
      {"large extra floor capped", 400 * kMiB, Bayer(100, 100, 4), false, nullptr, 736 * kMiB, 7},
      {"tiled linear DNG full", 0, LinearDng(6000, 4000), true, &tiled, 734575616ull, 8},
      {"tiled linear DNG half", 0, LinearDng(6000, 4000), false, &tiled, 1251881984ull, 8},
      {"linear DNG half with tiled plan", 0, LinearDng(6000, 4000), false, &tiledWhole, 681271296ull, 7},
      {"linear DNG half without plan", 0, LinearDng(6000, 4000), false, nullptr,
       24ull * 24000000 + 48ull * 6000000 + 96 * kMiB, 7},
      {"linear DNG full", 0, LinearDng(6000, 4000), true, nullptr, 1828663296ull, 7},
      {"unknown CFA", 0, noCfa, false, nullptr, std::nullopt, 0},
      {"failed open", 0, failed, false, nullptr, std::nullopt, 0},
      {"zero width", 0, Bayer(0, 4000, 4), false, nullptr, std::nullopt, 0},
      {"enormous sensor saturates", 0, Bayer(2147483647, 2147483647, 4), true, nullptr, kSaturatedBytes, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto estimate = EstimateRawDecodeMemory(c.extra, c.source, c.full, c.plan);
    ASSERT_EQ(estimate.has_value(), c.bytes.has_value());
    if (!estimate) continue;
    EXPECT_TRUE(estimate->present);
    EXPECT_EQ(estimate->route, c.route);
    EXPECT_EQ(estimate->bytes, *c.bytes);
  }
}

TEST(RawDecodeMemoryEstimateTest, SpecialRoutes) {
  RawDecodePlan halfCell = Plan(kRawDecodePackedDngBayer, 10000, 10000);
  halfCell.halfCellCount = 25000000;
  halfCell.rawBytes = 200000000;
  RawDecodePlan halfCellShortRaw = halfCell;
  halfCellShortRaw.rawBytes = 199999999;
  RawDecodePlan halfCellWrongMode = halfCell;
  halfCellWrongMode.mode = kRawDecodeUnpackedBayer;
  RawDecodePlan fourColor = Plan(kRawDecodeWhole, 1000, 1000);
  fourColor.fourColorBytes = 8000000;
  RawDecodePlan fourColorOdd = fourColor;
  fourColorOdd.fourColorBytes = 8000004;
  RawDecodePlan iq4 = Plan(kRawDecodePhaseOneCorrectedBayer, 10000, 10000);
  iq4.phaseOneIq4Qualified = true;
  iq4.rawBytes = 400000000;
  RawDecodePlan iq4Odd = iq4;
  iq4Odd.width = 9999;
  const RawDecodePlan empty;
  RawDecodePlan iq4Unqualified = iq4;
  iq4Unqualified.phaseOneIq4Qualified = false;
  struct Case {
    const char* name;
    const RawDecodePlan& plan;
    std::optional<std::uint64_t> bytes;
    std::uint8_t route;
  };
  const Case cases[] = {
      {"half-cell", halfCell, 784217728ull, 12},
      {"half-cell with too few raw bytes", halfCellShortRaw, std::nullopt, 0},
      {"half-cell count on another family", halfCellWrongMode, std::nullopt, 0},
      {"four-colour", fourColor, 162217728ull, 11},
      {"four-colour bytes not a multiple of 8", fourColorOdd, std::nullopt, 0},
      {"IQ4", iq4, 950663296ull, 10},
      {"IQ4 odd width", iq4Odd, std::nullopt, 0},
      {"IQ4 not qualified", iq4Unqualified, std::nullopt, 0},
      {"empty plan", empty, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto estimate = EstimateSpecialRawDecodeMemory(c.plan);
    ASSERT_EQ(estimate.has_value(), c.bytes.has_value());
    if (!estimate) continue;
    EXPECT_EQ(estimate->route, c.route);
    EXPECT_EQ(estimate->bytes, *c.bytes);
  }
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

std::vector<std::uint8_t> EncodeTile(const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
  cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
  return testing::EncodeLosslessJpeg(image);
}

TEST(RawFileMemoryEstimateTest, ProbesThePlanAndDescriptionOfTheFile) {
  testing::ScopedEnvironment env;
  for (const char* name : {"KESTRINE_CAMCONST_JSON", "KESTRINE_RAW_CONTENT_AUTO_WB", "KESTRINE_RAW_INPUT"}) {
    env.Unset(name);
  }
  testing::TempDir dir;
  testing::SyntheticDngOptions options;
  options.layout = testing::SyntheticLayout::kLinearRaw;
  options.width = 96;
  options.height = 64;
  options.blackLevels = {0.0};
  options.whiteLevel = 65535;
  options.tileWidth = 32;
  options.tileHeight = 32;
  options.blockEncoder = EncodeTile;
  const std::string path = dir.File("linear.dng");
  std::string error;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;

  RawOpenResult source;
  const RawDecodePlan plan = ProbeRawDecodePlan(path, nullptr, &source);
  EXPECT_TRUE(plan.tiledLinearDng);
  ASSERT_TRUE(source.ok);
  EXPECT_EQ(source.rawWidth, 96);
  EXPECT_EQ(source.rawHeight, 64);
  EXPECT_EQ(source.cfaPattern, 0u);

  // A small linear DNG read tile by tile: the general route at its floor.
  const RawFileMemoryEstimate estimate = EstimateRawFileDecodeMemory(path, 0, false);
  EXPECT_TRUE(estimate.plan.tiledLinearDng);
  EXPECT_FALSE(estimate.special.has_value());
  ASSERT_TRUE(estimate.general.has_value());
  EXPECT_EQ(estimate.general->route, kRawRouteGeneral);
  EXPECT_EQ(estimate.general->bytes, 128 * kMiB);
  ASSERT_TRUE(estimate.Chosen().has_value());
  EXPECT_EQ(estimate.Chosen()->bytes, 128 * kMiB);

  // The probe's plan is what the general estimate reads: the tiled base.
  const auto direct = EstimateRawDecodeMemory(900 * kMiB, source, false, &plan);
  ASSERT_TRUE(direct.has_value());
  const std::uint64_t n = 96 * 64;
  EXPECT_EQ(direct->bytes, 900 * kMiB + n * 12 + 96 * 64 * 12 + 48 * (48 * 32) + 96 * kMiB);
  EXPECT_EQ(EstimateRawFileDecodeMemory(path, 900 * kMiB, false).general->bytes, direct->bytes);

  const RawFileMemoryEstimate missing = EstimateRawFileDecodeMemory(dir.File("missing.dng"), 0, false);
  EXPECT_EQ(missing.plan.mode, kRawDecodeWhole);
  EXPECT_FALSE(missing.Chosen().has_value());
  ProbeRawDecodePlan(dir.File("missing.dng"), nullptr, &source);
  EXPECT_FALSE(source.ok);
}

}  // namespace
}  // namespace vell

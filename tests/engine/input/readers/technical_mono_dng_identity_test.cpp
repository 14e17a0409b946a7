#include <string>

#include <gtest/gtest.h>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/readers/technical_mono_snapshots.h"
#include "foundation/hashing/sha256.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

SyntheticDngOptions MonoOptions() {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kLinearRawMono;
  options.width = 40;
  options.height = 30;
  options.blackLevels = {0.0};
  options.whiteLevel = 65535;
  return options;
}

FlatFieldCalibration MatchingCalibration(const RawOpenResult& described, const std::string& identity) {
  FlatFieldCalibration calibration;
  calibration.sensorFamily = "mono";
  calibration.rawPipelineFamily = "technical_mono_dng";
  calibration.primaryInputSha256 = identity;
  calibration.cameraMake = described.cameraMake;
  calibration.cameraModel = described.cameraModel;
  calibration.visibleWidth = static_cast<std::uint32_t>(described.width.value_or(0));
  calibration.visibleHeight = static_cast<std::uint32_t>(described.height.value_or(0));
  calibration.activeAreaOriginX = static_cast<std::uint32_t>(described.leftMargin.value_or(0));
  calibration.activeAreaOriginY = static_cast<std::uint32_t>(described.topMargin.value_or(0));
  return calibration;
}

TEST(TechnicalMonoDngIdentity, ZeroBlackMonoDngHasTheBitsIdentity) {
  testing::TempDir dir;
  const std::string path = dir.File("mono.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(path, MonoOptions()));
  const RawOpenResult described = OpenRawFile(path);
  ASSERT_TRUE(described.ok);
  const std::string identity = BuildTechnicalMonoDngIdentity(path, described);
  EXPECT_EQ(identity, Sha256Hex(std::string("technical_mono_dng:linear_unsigned_code:zero_black:v1:16")));

  const FlatFieldCalibration calibration = MatchingCalibration(described, identity);
  EXPECT_TRUE(FlatFieldMatchesTechnicalMonoDng(path, described, calibration));

  struct Mismatch {
    const char* name;
    void (*change)(FlatFieldCalibration&);
  };
  const Mismatch mismatches[] = {
      {"sensor", [](FlatFieldCalibration& c) { c.sensorFamily = "bayer"; }},
      {"pipeline", [](FlatFieldCalibration& c) { c.rawPipelineFamily = "technical_mono_tiff"; }},
      {"identity", [](FlatFieldCalibration& c) { c.primaryInputSha256[0] ^= 1; }},
      {"make", [](FlatFieldCalibration& c) { c.cameraMake += "x"; }},
      {"model", [](FlatFieldCalibration& c) { c.cameraModel = ""; }},
      {"width", [](FlatFieldCalibration& c) { c.visibleWidth += 2; }},
      {"height", [](FlatFieldCalibration& c) { c.visibleHeight -= 2; }},
      {"origin_x", [](FlatFieldCalibration& c) { c.activeAreaOriginX = 1; }},
      {"origin_y", [](FlatFieldCalibration& c) { c.activeAreaOriginY = 1; }},
  };
  for (const Mismatch& m : mismatches) {
    SCOPED_TRACE(m.name);
    FlatFieldCalibration changed = calibration;
    m.change(changed);
    EXPECT_FALSE(FlatFieldMatchesTechnicalMonoDng(path, described, changed));
  }
}

TEST(TechnicalMonoDngIdentity, BlackLevelOrColourLayoutHasNoIdentity) {
  testing::TempDir dir;
  SyntheticDngOptions black = MonoOptions();
  black.blackLevels = {64.0};
  const std::string blackPath = dir.File("black.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(blackPath, black));
  const RawOpenResult blackDescribed = OpenRawFile(blackPath);
  ASSERT_TRUE(blackDescribed.ok);
  EXPECT_TRUE(BuildTechnicalMonoDngIdentity(blackPath, blackDescribed).empty());
  FlatFieldCalibration calibration = MatchingCalibration(blackDescribed, "");
  EXPECT_FALSE(FlatFieldMatchesTechnicalMonoDng(blackPath, blackDescribed, calibration));

  SyntheticDngOptions bayer;
  bayer.blackLevels = {0.0};
  const std::string bayerPath = dir.File("bayer.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(bayerPath, bayer));
  const RawOpenResult bayerDescribed = OpenRawFile(bayerPath);
  ASSERT_TRUE(bayerDescribed.ok);
  EXPECT_TRUE(BuildTechnicalMonoDngIdentity(bayerPath, bayerDescribed).empty());
}

}  // namespace
}  // namespace vell

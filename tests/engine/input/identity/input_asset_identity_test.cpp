#include "engine/input/identity/input_asset_identity.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include "engine/input/flatfield/flat_field_gate.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

using Codes = std::vector<std::string>;

InputAssetIdentity Asset() {
  InputAssetIdentity a;
  a.valid = true;
  a.cameraMake = "Canon ";
  a.cameraModel = "EOS R5";
  a.sensorFamily = "bayer";
  a.rawPipelineFamily = "standard_bayer";
  a.visibleWidth = 8192;
  a.visibleHeight = 5464;
  a.originX = 12;
  a.originY = 8;
  a.lens = "RF 50mm F1.2";
  a.focalLength = 50.0f;
  a.aperture = 5.6f;
  a.iso = 100.0f;
  a.exposureTime = 1.0f / 60.0f;
  a.captureTimestamp = 1700000000;
  return a;
}

AssetTargetDescription Target() {
  AssetTargetDescription t;
  t.metadataAvailable = true;
  t.cameraMake = "canon";
  t.cameraModel = "eos r5";
  t.lens = " rf 50mm f1.2";
  t.sensorFamily = "bayer";
  t.rawPipelineFamily = "standard_bayer";
  t.visibleWidth = 8192;
  t.visibleHeight = 5464;
  t.originX = 12;
  t.originY = 8;
  t.exposureTime = 1.0 / 60.0;
  t.iso = 100.0;
  t.aperture = 5.6;
  t.focalLength = 50.0;
  t.captureTimestamp = 1700000000;
  return t;
}

TEST(InputAssetIdentity, BlockingReasons) {
  struct Case {
    const char* label;
    std::function<void(InputAssetIdentity&, AssetTargetDescription&, RequiredAssetIdentity&)> change;
    Codes blocking;
  };
  const Case cases[] = {
      {"match (make trimmed, case ignored)", [](auto&, auto&, auto&) {}, {}},
      {"invalid asset", [](auto& a, auto& t, auto&) { a.valid = false; t.metadataAvailable = false; }, {"asset_invalid"}},
      {"identity required but missing", [](auto&, auto&, auto& r) { r.identityRequired = true; },
       {"primary_input_identity_missing"}},
      {"identity differs",
       [](auto& a, auto&, auto& r) { a.primaryInputIdentity = std::string("ab"); r.identity = std::string("AB"); },
       {"primary_input_identity_mismatch"}},
      {"identity equal", [](auto& a, auto&, auto& r) { a.primaryInputIdentity = r.identity = std::string("ab"); }, {}},
      {"no metadata", [](auto& a, auto& t, auto&) { t.metadataAvailable = false; a.cameraModel = std::string("x"); },
       {"target_metadata_unavailable"}},
      {"X-Trans target still checked",
       [](auto&, auto& t, auto&) { t.sensorFamily = std::string("xtrans"); t.cameraModel = std::string("X-T5"); t.visibleWidth = 10; },
       {"unsupported_target_sensor_family", "camera_model_mismatch", "visible_geometry_mismatch"}},
      {"mono asset", [](auto& a, auto&, auto&) { a.sensorFamily = std::string("mono"); }, {"unsupported_asset_sensor_family"}},
      {"make", [](auto&, auto& t, auto&) { t.cameraMake = std::string("Nikon"); }, {"camera_make_mismatch"}},
      {"pipeline", [](auto&, auto& t, auto&) { t.rawPipelineFamily = std::string("phase_one_bayer"); },
       {"raw_pipeline_family_mismatch"}},
      {"origin", [](auto&, auto& t, auto&) { t.originY = 0; }, {"active_area_origin_mismatch"}},
      {"geometry unknown", [](auto&, auto& t, auto&) { t.originX.reset(); }, {"target_geometry_unavailable"}},
  };
  for (const Case& c : cases) {
    InputAssetIdentity asset = Asset();
    AssetTargetDescription target = Target();
    RequiredAssetIdentity required;
    c.change(asset, target, required);
    const AssetIdentityCheck check = CheckInputAssetIdentity(asset, target, required);
    EXPECT_EQ(check.blocking, c.blocking) << c.label;
    EXPECT_EQ(check.Applicable(), c.blocking.empty()) << c.label;
    EXPECT_TRUE(check.advisory.empty()) << c.label;
  }
}

TEST(InputAssetIdentity, AdvisoryThresholds) {
  struct Case {
    const char* label;
    std::function<void(AssetTargetDescription&)> change;
    Codes advisory;
  };
  const Case cases[] = {
      {"focal 50.9", [](auto& t) { t.focalLength = 50.9; }, {}},
      {"focal 51.1", [](auto& t) { t.focalLength = 51.1; }, {"focal_length_mismatch"}},
      {"focal unknown on target", [](auto& t) { t.focalLength = 0.0; }, {}},
      {"aperture 5.7", [](auto& t) { t.aperture = 5.7; }, {}},
      {"aperture 8", [](auto& t) { t.aperture = 8.0; }, {"aperture_mismatch"}},
      {"ISO 110", [](auto& t) { t.iso = 110.0; }, {}},
      {"ISO 111", [](auto& t) { t.iso = 111.0; }, {"iso_mismatch"}},
      {"1/200 s", [](auto& t) { t.exposureTime = 1.0 / 200.0; }, {}},
      {"1/250 s", [](auto& t) { t.exposureTime = 1.0 / 250.0; }, {"exposure_mismatch"}},
      {"181 days later", [](auto& t) { t.captureTimestamp = 1700000000 + 181LL * 86400; }, {"capture_time_distance"}},
      {"179 days earlier", [](auto& t) { t.captureTimestamp = 1700000000 - 179LL * 86400; }, {}},
      {"lens", [](auto& t) { t.lens = std::string("EF 50mm"); }, {"lens_mismatch"}},
      {"lens unknown", [](auto& t) { t.lens = std::string("  "); }, {}},
  };
  for (const Case& c : cases) {
    AssetTargetDescription target = Target();
    c.change(target);
    const AssetIdentityCheck check = CheckInputAssetIdentity(Asset(), target, RequiredAssetIdentity{});
    EXPECT_EQ(check.advisory, c.advisory) << c.label;
    EXPECT_TRUE(check.Applicable()) << c.label;
  }
}

TEST(FlatFieldGate, RefusesAFlatFieldOfAnotherCamera) {
  testing::TempDir dir;
  const std::string path = dir.File("frame.dng");
  testing::SyntheticDngOptions options;
  std::string error;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
  LibRaw raw;
  ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
  const AssetTargetDescription target = AssetTargetFromRawOpen(DescribeOpenedRaw(raw, path));

  std::string reason = "kept";
  EXPECT_TRUE(CheckFlatFieldCompatibility(nullptr, raw, path, &reason, nullptr));
  EXPECT_EQ(reason, "kept");

  InputAssetIdentity fits;
  fits.valid = true;
  fits.cameraMake = target.cameraMake;
  fits.cameraModel = target.cameraModel;
  fits.sensorFamily = target.sensorFamily;
  fits.rawPipelineFamily = target.rawPipelineFamily;
  fits.visibleWidth = static_cast<std::uint32_t>(target.visibleWidth.value_or(0));
  fits.visibleHeight = static_cast<std::uint32_t>(target.visibleHeight.value_or(0));
  fits.originX = static_cast<std::uint32_t>(target.originX.value_or(0));
  fits.originY = static_cast<std::uint32_t>(target.originY.value_or(0));
  EXPECT_TRUE(CheckFlatFieldCompatibility(&fits, raw, path, &reason, nullptr));
  EXPECT_EQ(reason, "kept");

  InputAssetIdentity other = fits;
  other.cameraModel = "Synthetic Two";
  EXPECT_FALSE(CheckFlatFieldCompatibility(&other, raw, path, &reason, nullptr));
  EXPECT_EQ(reason, "flat_field_incompatible:camera_model_mismatch");

  // A RAW-photo context requires the flat field to name its primary input.
  RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  context.sourceIntent = kRawIntentPhotoMetadataWb;
  EXPECT_FALSE(CheckFlatFieldCompatibility(&fits, raw, path, &reason, &context));
  EXPECT_EQ(reason, "flat_field_incompatible:primary_input_identity_missing");
  fits.primaryInputIdentity = context.IdentityDigest();
  EXPECT_TRUE(CheckFlatFieldCompatibility(&fits, raw, path, &reason, &context));
}

}  // namespace
}  // namespace vell

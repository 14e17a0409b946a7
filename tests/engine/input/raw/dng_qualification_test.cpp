#include "engine/input/raw/dng_qualification.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

// A described linear colour DNG that qualifies; cases change one fact.
RawOpenResult QualifiedLinear() {
  RawOpenResult r;
  r.ok = true;
  r.dngVersion = 0x01040000u;
  r.cfaPattern = 0u;
  r.samplesPerPixel = 3;
  r.bitsPerSample = 16;
  r.sampleFormat = 1;
  r.rawImageCount = 1;
  r.width = 100;
  r.height = 80;
  r.rawWidth = 100;
  r.rawHeight = 80;
  r.leftMargin = 0;
  r.topMargin = 0;
  r.dngLevelsValid = true;
  r.dngColorMatricesValid = true;
  return r;
}

TEST(DngQualification, ColourModeRules) {
  struct Case {
    const char* name;
    std::function<void(RawOpenResult&)> change;
    std::string path;
    std::int32_t code;
    const char* reason;
  };
  const Case cases[] = {
      {"qualified", [](RawOpenResult&) {}, "a.dng", kDngQualifiedLinearRgb, ""},
      {"not a dng", [](RawOpenResult& r) { r.dngVersion = 0u; }, "a.tif", kDngNotApplicable, ""},
      {"extension only", [](RawOpenResult& r) { r.dngVersion = 0u; }, "a.DNG", kDngRefused, "dng_version_missing"},
      {"open failed", [](RawOpenResult& r) { r.ok = false; }, "a.dng", kDngRefused, "dng_probe_failed"},
      {"no layout", [](RawOpenResult& r) { r.cfaPattern.reset(); }, "a.dng", kDngRefused,
       "dng_layout_probe_incomplete"},
      {"bayer", [](RawOpenResult& r) { r.cfaPattern = 0x94949494u; }, "a.dng", kDngMosaic, ""},
      {"pixel shift", [](RawOpenResult& r) { r.pentaxPixelShift = true; }, "a.dng", kDngMosaic, ""},
      {"no bits", [](RawOpenResult& r) { r.bitsPerSample.reset(); }, "a.dng", kDngRefused,
       "dng_layout_probe_incomplete"},
      {"float", [](RawOpenResult& r) { r.sampleFormat = 3; }, "a.dng", kDngRefused, "dng_float_unqualified"},
      {"signed", [](RawOpenResult& r) { r.sampleFormat = 2; }, "a.dng", kDngRefused, "dng_sample_format_unqualified"},
      {"mono samples", [](RawOpenResult& r) { r.samplesPerPixel = 1; }, "a.dng", kDngRefused,
       "dng_channel_layout_unqualified"},
      {"32 bits", [](RawOpenResult& r) { r.bitsPerSample = 32; }, "a.dng", kDngRefused, "dng_bit_depth_unqualified"},
      {"two images", [](RawOpenResult& r) { r.rawImageCount = 2; }, "a.dng", kDngRefused,
       "dng_multi_image_unqualified"},
      {"area past width", [](RawOpenResult& r) { r.leftMargin = 1; }, "a.dng", kDngRefused, "dng_active_area_invalid"},
      {"levels", [](RawOpenResult& r) { r.dngLevelsValid = false; }, "a.dng", kDngRefused,
       "dng_black_white_levels_invalid"},
      {"spatial black", [](RawOpenResult& r) { r.dngSpatialBlack = true; }, "a.dng", kDngRefused,
       "dng_spatial_black_unqualified"},
      {"opcode list 2", [](RawOpenResult& r) { r.dngHasOpcodes = true; }, "a.dng", kDngRefused,
       "dng_opcodes_unqualified"},
      {"supported list 3",
       [](RawOpenResult& r) {
         r.dngHasOpcodes = true;
         r.dngOpcodesSupported = true;
       },
       "a.dng", kDngQualifiedLinearRgb, ""},
      {"matrices", [](RawOpenResult& r) { r.dngColorMatricesValid = false; }, "a.dng", kDngRefused,
       "dng_color_matrix_invalid"},
  };
  for (const Case& c : cases) {
    RawOpenResult r = QualifiedLinear();
    c.change(r);
    const DngQualification q = QualifyDngForTechnicalDecoder(c.path, r, kDngQualifyColor);
    EXPECT_EQ(q.code, c.code) << c.name;
    EXPECT_EQ(q.reason, c.reason) << c.name;
  }
}

TEST(DngQualification, TechnicalMonoRules) {
  RawOpenResult r = QualifiedLinear();
  r.samplesPerPixel = 1;
  r.dngLevelsValid = false;  // not required in monochrome mode
  EXPECT_EQ(QualifyDngForTechnicalDecoder("m.dng", r, kDngQualifyTechnicalMono).code, kDngQualifiedTechnicalMono);
  r.dngHasLinearizationTable = true;
  EXPECT_EQ(QualifyDngForTechnicalDecoder("m.dng", r, kDngQualifyTechnicalMono).reason,
            "dng_technical_mono_linearization_unqualified");
  r.dngHasLinearizationTable = false;
  r.dngHasOpcodes = true;
  r.dngOpcodesSupported = true;
  EXPECT_EQ(QualifyDngForTechnicalDecoder("m.dng", r, kDngQualifyTechnicalMono).reason, "dng_opcodes_unqualified");
  r.cfaPattern = 0x94949494u;
  EXPECT_EQ(QualifyDngForTechnicalDecoder("m.dng", r, kDngQualifyTechnicalMono).reason,
            "dng_technical_mono_layout_unqualified");
}

TEST(DngQualification, LargeLosslessMemoryLimit) {
  // 8 x 16384 x (16384 + 8) = 2,148,532,224 bytes: just above 2 GiB.
  EXPECT_EQ(LargeLosslessDngMemoryLimitMb(16384, 16000, 16384, 16000, 0), 2049u);
  EXPECT_EQ(LargeLosslessDngMemoryLimitMb(8000, 8000, 6000, 6000, 0), 0u);       // fits the default
  EXPECT_EQ(LargeLosslessDngMemoryLimitMb(30000, 0, 30000, 0, 0), 0u);           // beyond 4 GiB
  EXPECT_EQ(LargeLosslessDngMemoryLimitMb(16384, 0, 16376, 0, 1), 2049u);        // 2^31 + 1 exactly
}

RawOpenResult Capture(double shutter) {
  RawOpenResult r;
  r.ok = true;
  r.shutter = shutter;
  r.iso = 100.0;
  r.aperture = 8.0;
  r.focalLength = 50.0;
  r.cameraMake = "Vellum";
  r.cameraModel = "One";
  r.lensName = "Macro";
  r.cfaPattern = 0x94949494u;
  r.rawWidth = 100;
  r.rawHeight = 80;
  r.bitDepth = 14;
  r.mosaicFamily = "standard_bayer";
  r.rawImageCount = 1;
  return r;
}

TEST(CaptureSet, ReferenceShutterAndGains) {
  std::vector<RawOpenResult> set = {Capture(1.0 / 60), Capture(1.0 / 30), Capture(1.0 / 15)};
  CaptureSetQualification q = QualifyCaptureSet(set.data(), set.size());
  EXPECT_TRUE(q.reason.empty());
  EXPECT_DOUBLE_EQ(q.referenceShutter, 1.0 / 30);
  ASSERT_EQ(q.gains.size(), 3u);
  EXPECT_FLOAT_EQ(q.gains[0], 2.0f);
  EXPECT_FLOAT_EQ(q.gains[1], 1.0f);
  EXPECT_FLOAT_EQ(q.gains[2], 0.5f);

  std::vector<RawOpenResult> four = {Capture(8), Capture(1), Capture(4), Capture(2)};
  EXPECT_DOUBLE_EQ(QualifyCaptureSet(four.data(), four.size()).referenceShutter, 3.0);
}

TEST(CaptureSet, Refusals) {
  struct Case {
    const char* name;
    std::function<void(std::vector<RawOpenResult>&)> change;
    const char* reason;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"one frame", [](auto& s) { s.resize(1); }, "too_few_frames", std::nullopt},
      {"same shutter", [](auto& s) { s[1].shutter = s[0].shutter; s[2].shutter = s[0].shutter; }, "same_shutter",
       std::nullopt},
      {"missing iso first", [](auto& s) { s[1].iso.reset(); s[2].lensName = "Other"; }, "missing_iso", 1},
      {"lens", [](auto& s) { s[2].lensName = "Other"; }, "lens_or_focal_length_mismatch", 2},
      {"focal absent", [](auto& s) { s[1].focalLength.reset(); }, "lens_or_focal_length_mismatch", 1},
      {"camera", [](auto& s) { s[1].cameraModel = "Two"; }, "camera_mismatch", 1},
      {"reference camera", [](auto& s) { s[0].cameraMake.clear(); }, "missing_camera", 0},
      {"iso", [](auto& s) { s[2].iso = 200.0; }, "iso_mismatch", 2},
      {"aperture", [](auto& s) { s[1].aperture = 5.6; }, "aperture_mismatch", 1},
      {"layout", [](auto& s) { s[1].bitDepth.reset(); }, "sensor_layout_mismatch", 1},
      {"non mosaic", [](auto& s) { s[2].cfaPattern = 0u; }, "non_mosaic_raw", 2},
      {"multi image", [](auto& s) { s[1].rawImageCount = 4; }, "single_raw_image_required", 1},
      {"unreadable", [](auto& s) { s[2].ok = false; }, "raw_metadata_unreadable", 2},
      {"gain", [](auto& s) { s[2].shutter = 1e-300; }, "gain_out_of_range", 2},
  };
  for (const Case& c : cases) {
    std::vector<RawOpenResult> set = {Capture(1.0 / 60), Capture(1.0 / 30), Capture(1.0 / 15)};
    c.change(set);
    const CaptureSetQualification q = QualifyCaptureSet(set.data(), set.size());
    EXPECT_EQ(q.reason, c.reason) << c.name;
    EXPECT_EQ(q.frameIndex, c.index) << c.name;
    EXPECT_TRUE(q.gains.empty()) << c.name;
  }
  EXPECT_EQ(CheckCaptureMetadata(Capture(1.0)), "");
  RawOpenResult noShutter = Capture(1.0);
  noShutter.shutter = -1.0;
  EXPECT_EQ(CheckCaptureMetadata(noShutter), "missing_shutter");
}

TEST(CaptureSet, WhiteBalanceOverride) {
  std::vector<RawOpenResult> set = {Capture(1), Capture(2), Capture(4)};
  for (auto& r : set) r.asShotWhiteBalance = std::array<float, 4>{2.0f, 1.0f, 1.5f, 1.0f};
  EXPECT_FALSE(SelectCaptureSetWhiteBalance(set.data(), set.size()));
  set[0].asShotWhiteBalance.reset();
  set[1].captureTime = 200;
  set[2].captureTime = 100;
  set[2].asShotWhiteBalance = std::array<float, 4>{1.8f, 1.0f, 1.5f, 1.0f};
  const auto chosen = SelectCaptureSetWhiteBalance(set.data(), set.size());
  ASSERT_TRUE(chosen);
  EXPECT_FLOAT_EQ((*chosen)[0], 1.8f);  // the earliest capture that has one
}

}  // namespace
}  // namespace vell

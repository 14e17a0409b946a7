#include "engine/input/readers/technical_mono_snapshots.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "engine/input/readers/image_memory.h"
#include "engine/input/replay/input_preview.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;

FlatFieldCalibration Flat(std::uint32_t w, std::uint32_t h, int bits) {
  FlatFieldCalibration f;
  f.cameraMake = "Maker";
  f.cameraModel = "Mono";
  f.sensorFamily = "mono";
  f.rawPipelineFamily = "technical_mono_tiff";
  f.primaryInputSha256 = BuildTechnicalMonoTiffIdentity(bits);
  f.visibleWidth = w;
  f.visibleHeight = h;
  f.gridWidth = 2;
  f.gridHeight = 2;
  f.gains.assign(12, 2.0f);
  f.confidence.assign(4, 1.0f);
  return f;
}

TEST(TechnicalMonoSnapshots, SnapshotRefusalsAndDecode) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteTiff(dir.File("m.tif"), cv::Mat(40, 60, CV_16UC1, cv::Scalar(6553))));
  const auto bytes = testing::ReadFileBytes(dir.File("m.tif"));
  struct Case {
    const char* name;
    int edge;
    double fraction;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"ok", 30, 0.5, true},          {"edge_one", 1, 0.5, false},
      {"edge_4097", 4097, 0.5, false}, {"fraction_0_76", 30, 0.76, false},
      {"fraction_zero", 30, 0.0, false}, {"fraction_nan", 30, std::nan(""), false},
      {"fraction_subnormal", 30, 4.9e-324, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReducedMonoTiff r = DecodeTechnicalMonoSnapshot(bytes.data(), bytes.size(), c.edge, {}, c.fraction);
    EXPECT_EQ(!r.image.empty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.image.size(), cv::Size(30, 20));
      EXPECT_NEAR(r.image.at<float>(5, 5), 6553.0f / 65535.0f, 1e-6);
      EXPECT_EQ(r.sourceBitsPerSample, 16);
    }
  }
  EXPECT_TRUE(DecodeTechnicalMonoSnapshot(bytes.data(), bytes.size(), 30, [] { return true; }, 0.5).image.empty());
  EXPECT_TRUE(DecodeTechnicalMonoSnapshot(nullptr, 0, 30, {}, 0.5).image.empty());
}

TEST(TechnicalMonoSnapshots, FlatFieldMatchingEstimatesAndFileDecode) {
  TempDir dir;
  testing::TiffSpec strips;
  strips.rowsPerStrip = 8;
  ASSERT_TRUE(testing::WriteTiff(dir.File("a.tif"), cv::Mat(20, 30, CV_16UC1, cv::Scalar(1000)), strips));
  ASSERT_TRUE(testing::WriteTiff(dir.File("b.tif"), cv::Mat(20, 30, CV_8UC1, cv::Scalar(10)), strips));
  ASSERT_TRUE(testing::WriteTiff(dir.File("c.tif"), cv::Mat(30, 20, CV_16UC1, cv::Scalar(1)), strips));
  const FlatFieldCalibration flat16 = Flat(30, 20, 16);
  EXPECT_TRUE(OpenTiffReadOnly(dir.File("a.tif"), flat16));
  EXPECT_FALSE(OpenTiffReadOnly(dir.File("b.tif"), flat16));  // same size, other bit depth
  EXPECT_FALSE(OpenTiffReadOnly(dir.File("c.tif"), flat16));

  TechnicalMonoEstimate e = EstimateTechnicalMonoTiffBytes(dir.File("a.tif"));
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.bytes, 30u * 16 + 2 * (30u * 8 * 2 + 30u * 8 * 2));
  TechnicalMonoTripleEstimate t =
      EstimateTechnicalMonoTripleBytes({dir.File("a.tif"), dir.File("a.tif"), dir.File("b.tif")});
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.width, 30u);
  EXPECT_EQ(t.bytes, 67108864u + 2 * e.bytes + EstimateTechnicalMonoTiffBytes(dir.File("b.tif")).bytes);
  EXPECT_FALSE(EstimateTechnicalMonoTripleBytes({dir.File("a.tif"), dir.File("a.tif"), dir.File("c.tif")}).ok);

  TechnicalMonoDecode d = DecodeTechnicalMonoTiffFile(dir.File("a.tif"), flat16, 15, {}, 0);
  ASSERT_EQ(d.image.size(), cv::Size(15, 10));
  EXPECT_NEAR(d.image.at<float>(3, 3), 2000.0f / 65535.0f, 1e-6);
  EXPECT_TRUE(DecodeTechnicalMonoTiffFile(dir.File("a.tif"), flat16, 15, {}, 10).image.empty());
  EXPECT_TRUE(DecodeTechnicalMonoTiffFile(dir.File("b.tif"), flat16, 15, {}, 0).image.empty());
}

TEST(TechnicalMonoSnapshots, TrichromeSnapshotFromMemory) {
  TempDir dir;
  testing::TiffSpec spec;
  spec.software = "Kestrine Ridadidi Trichrome";
  spec.description = kTrichromeDescriptionDeviceRgb;
  ASSERT_TRUE(testing::WriteTiff(dir.File("t.tif"), cv::Mat(3, 4, CV_16UC3, cv::Scalar(65535, 0, 0)), spec));
  const auto bytes = testing::ReadFileBytes(dir.File("t.tif"));
  bool trichrome = false;
  TrichromeTiffImage image = ReadTechnicalInputSnapshotTiff(bytes.data(), bytes.size(), &trichrome);
  EXPECT_TRUE(trichrome);
  ASSERT_FALSE(image.image.empty());
  EXPECT_EQ(image.image.at<cv::Vec3f>(0, 0)[0], 1.0f);
  image = ReadTrichromeTiffFile(dir.File("t.tif"), &trichrome);
  EXPECT_TRUE(trichrome);
  EXPECT_FALSE(image.image.empty());
  EXPECT_TRUE(ReadTechnicalInputSnapshotTiff(nullptr, 0, &trichrome).image.empty());
  EXPECT_FALSE(trichrome);
}

TEST(DecodeUtilities, RawPhotoPreviewIsTheRawOriginalDisplay) {
  std::string reason;
  auto photo = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentPhotoMetadataWb, &reason);
  ASSERT_NE(photo, nullptr) << reason;
  const DecodedImage grey{cv::Mat(6, 8, CV_32FC3, cv::Scalar(0.18, 0.18, 0.18)), kDomainWorking, 0};
  const cv::Mat preview = MakeInputPreview(grey, photo.get());
  ASSERT_EQ(preview.type(), CV_8UC3);
  ASSERT_EQ(preview.size(), grey.image.size());
  const cv::Vec3b pixel = preview.at<cv::Vec3b>(3, 4);
  EXPECT_GT(pixel[1], 20);
  EXPECT_NEAR(pixel[0], pixel[1], 3);
  EXPECT_NEAR(pixel[2], pixel[1], 3);
}

TEST(DecodeUtilities, IdentityTextPreviewAndMatrix) {
  EXPECT_EQ(NormalizeIdentityText("  Hasselblad X2D 100C\t"), "hasselblad x2d 100c");
  EXPECT_EQ(ImageByteSize(cv::Mat()), 0u);
  EXPECT_EQ(ImageByteSize(cv::Mat(2, 3, CV_32FC3)), 72u);
  DecodedImage image{cv::Mat(1, 1, CV_32FC3, cv::Scalar(1.5, 0.5, -1.0)), 1, 0};
  EXPECT_EQ(MakeInputPreview(image, nullptr).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 255));
  EXPECT_TRUE(MakeInputPreview(DecodedImage{cv::Mat(1, 1, CV_32FC2), 0, 0}, nullptr).empty());
  const LinearSrgbToRec2020Matrix& m = ComputeLinearSrgbToRec2020Matrix();
  ASSERT_TRUE(m.valid);
  EXPECT_NEAR(m.m[0], 0.6274, 2e-3);
  EXPECT_NEAR(m.m[1], 0.3293, 2e-3);
  EXPECT_NEAR(m.m[2], 0.0433, 2e-3);
  EXPECT_NEAR(m.m[0] + m.m[1] + m.m[2], 1.0, 1e-3);
}

}  // namespace
}  // namespace vell

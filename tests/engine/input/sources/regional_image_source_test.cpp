#include "engine/input/sources/regional_image_source.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;
using testing::TiffSpec;

FlatFieldCorrectionHandle SomeFlatField() {
  return FlatFieldCorrectionHandle(reinterpret_cast<const FlatFieldCorrection*>(new int(0)),
                                   [](const FlatFieldCorrection* p) { delete reinterpret_cast<const int*>(p); });
}

TEST(RegionalTiffSource, QualificationTable) {
  TempDir dir;
  TiffSpec trichrome;
  trichrome.software = "Kestrine Ridadidi Trichrome";
  TiffSpec garbage;
  garbage.writeIcc = true;
  garbage.icc.assign(300, 0x44);
  struct Case {
    const char* name;
    cv::Mat pixels;
    TiffSpec spec;
    bool forComposition;
    const char* reason;  // nullptr: opens
    std::int32_t kind;
  };
  const std::vector<Case> cases = {
      {"rgb16", cv::Mat(6, 5, CV_16UC3, cv::Scalar(1)), {}, true, nullptr, 2},
      {"rgb8", cv::Mat(6, 5, CV_8UC3, cv::Scalar(1)), {}, true, nullptr, 2},
      {"float_preview", cv::Mat(6, 5, CV_32FC3, cv::Scalar(1)), {}, false, nullptr, 2},
      {"float_composition", cv::Mat(6, 5, CV_32FC3, cv::Scalar(1)), {}, true, "tiff_regular_color_unqualified", 0},
      {"gray", cv::Mat(6, 5, CV_16UC1, cv::Scalar(1)), {}, false, "tiff_regular_color_unqualified", 0},
      {"trichrome", cv::Mat(6, 5, CV_16UC3, cv::Scalar(1)), trichrome, false, "tiff_regular_color_unqualified", 0},
      {"garbage_icc", cv::Mat(6, 5, CV_8UC3, cv::Scalar(1)), garbage, false, "regular_icc_invalid", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, c.pixels, c.spec));
    std::string reason = "stale";
    auto source = c.forComposition ? OpenRegionalTiffForComposition(path, nullptr, &reason)
                                   : OpenRegionalTiffForPreview(path, nullptr, &reason);
    if (!c.reason) {
      ASSERT_TRUE(source) << reason;
      EXPECT_TRUE(reason.empty());
      EXPECT_EQ(source->kind, c.kind);
      EXPECT_EQ(source->SourceSize(), cv::Size(5, 6));
    } else {
      EXPECT_FALSE(source);
      EXPECT_EQ(reason, c.reason);
    }
  }
  const std::string plain = dir.File("rgb8.tif");
  std::string reason;
  EXPECT_FALSE(OpenRegionalImageSource(plain, &reason, SomeFlatField(), nullptr, false, false, false));
  EXPECT_EQ(reason, "tiff_flat_field_unqualified");
  reason = "untouched";
  EXPECT_FALSE(OpenRegionalTiffForPreview(dir.File("x.png"), nullptr, &reason));
  EXPECT_EQ(reason, "untouched");
  int w = 0, h = 0;
  EXPECT_TRUE(ProbeRegionalSourceSize(plain, &w, &h));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 6);
  EXPECT_FALSE(ProbeRegionalSourceSize(dir.File("gray.tif"), &w, &h));
}

TEST(RegionalTiffSource, ReadsWorkingRgbAndUsesCachedTransformForLargeEightBit) {
  TempDir dir;
  const auto p3 = testing::DisplayP3IccProfile();
  TiffSpec spec;
  spec.writeIcc = true;
  spec.icc = p3;
  spec.rowsPerStrip = 32;
  for (int rows : {1024, 1023}) {
    SCOPED_TRACE(rows);
    cv::Mat picture(rows, 1024, CV_8UC3);
    cv::randu(picture, 0, 255);
    const std::string path = dir.File("big" + std::to_string(rows) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, picture, spec));
    std::string reason;
    auto source = OpenRegionalTiffForPreview(path, nullptr, &reason);
    ASSERT_TRUE(source) << reason;
    EXPECT_EQ(source->iccStatus, 2);
    const cv::Rect rect(100, 200, 40, 30);
    cv::Mat out;
    ASSERT_TRUE(source->ReadRegion(rect, &out, &reason)) << reason;
    EXPECT_EQ(static_cast<bool>(source->cachedTransform), rows == 1024);
    cv::Mat bgr;
    cv::cvtColor(picture(rect), bgr, cv::COLOR_RGB2BGR);
    cv::Mat expected = ConvertRegularToLinearRec2020(ToUnitFloatRgb(bgr), p3, 2);
    EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-5);
  }
}

TEST(RegionalTrichromeSource, ReadsArtifactsAndRefusesOthers) {
  TempDir dir;
  cv::Mat rgb(10, 12, CV_16UC3);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x)
      rgb.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<std::uint16_t>(x * 5000), static_cast<std::uint16_t>(y * 6000), 65535);
  TiffSpec spec;
  spec.software = "Kestrine Ridadidi Trichrome";
  spec.description = kTrichromeDescriptionDeviceRgb;
  spec.rowsPerStrip = 3;
  const std::string path = dir.File("t.tif");
  ASSERT_TRUE(testing::WriteTiff(path, rgb, spec));
  std::string reason;
  auto source = OpenTrichromeRegionalSource(path, &reason, nullptr);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(source->kind, 0);
  EXPECT_EQ(source->SourceSize(), cv::Size(12, 10));
  cv::Mat out;
  ASSERT_TRUE(source->ReadRegion(cv::Rect(2, 3, 4, 5), &out, &reason)) << reason;
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 1)[0], 15000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 1)[1], 24000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 1)[2], 1.0f);
  EXPECT_FALSE(source->ReadRegion(cv::Rect(10, 0, 4, 1), &out, &reason));
  EXPECT_EQ(reason, "tiff_region_bounds");

  ASSERT_TRUE(testing::WriteTiff(dir.File("plain.tif"), rgb));
  EXPECT_FALSE(OpenTrichromeRegionalSource(dir.File("plain.tif"), &reason, nullptr));
  EXPECT_EQ(reason, "trichrome_tiff_unqualified");
}

TEST(RegionalSource, CallerBuiltSources) {
  EXPECT_FALSE(MakeRegionalImageSource(cv::Size(0, 3), [](const cv::Rect&, cv::Mat*, std::string*) { return true; },
                                       1, "x", 5));
  EXPECT_FALSE(MakeRegionalImageSource(cv::Size(3, 3), RegionalReader(), 1, "x", 5));
  auto source = MakeRegionalImageSource(
      cv::Size(3, 2),
      [](const cv::Rect& r, cv::Mat* out, std::string*) {
        *out = cv::Mat(r.size(), CV_32FC3, cv::Scalar(r.x, r.y, 0));
        return true;
      },
      0, "derived", 5);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->sourcePath, "derived");
  EXPECT_EQ(source->domain, 0);
  cv::Mat out;
  ASSERT_TRUE(source->ReadRegion(cv::Rect(1, 1, 2, 1), &out));
  EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[0], 1.0f);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(RegionalSource, TrichromeDeviceIntentWithoutRgbBindingStaysInDeviceDomain) {
  TempDir dir;
  cv::Mat rgb(4, 6, CV_16UC3, cv::Scalar(100, 200, 300));
  ASSERT_TRUE(testing::WriteNpy(dir.File("a.npy"), rgb));
  RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  auto device = DeriveRawDecodeContext(primary, kRawIntentPhotoTrichromeDeviceRgb, &reason);
  ASSERT_TRUE(device) << reason;
  auto source = OpenRegionalImageSource(dir.File("a.npy"), &reason, nullptr, device.get(), false, false, false);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(source->domain, 0);
  cv::Mat out;
  ASSERT_TRUE(source->ReadRegion(cv::Rect(0, 0, 6, 4), &out, &reason)) << reason;
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[0], 100.0f / 65535.0f);
  auto plain = OpenRegionalImageSource(dir.File("a.npy"), &reason, nullptr, &primary, false, false, false);
  ASSERT_TRUE(plain) << reason;
  EXPECT_EQ(plain->domain, 1);
}

}  // namespace
}  // namespace vell

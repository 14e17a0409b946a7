#include <gtest/gtest.h>

#include <tiffio.h>
#include <opencv2/core.hpp>

#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/tiff_embedded_icc.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;
using testing::TiffSpec;
using testing::WriteTiff;

TEST(TiffEmbeddedIcc, StatusTable) {
  TempDir dir;
  const cv::Mat rgb(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat gray(4, 4, CV_8UC1, cv::Scalar(1));
  struct Case {
    const char* name;
    cv::Mat pixels;
    TiffSpec spec;
    std::int32_t status;
    bool hasBytes;
  };
  TiffSpec srgb;
  srgb.writeIcc = true;
  srgb.icc = testing::SrgbIccProfile();
  TiffSpec cmyk = srgb;
  cmyk.icc = testing::CmykIccProfile();
  TiffSpec garbage = srgb;
  garbage.icc.assign(200, 0x33);
  TiffSpec trichrome = srgb;
  trichrome.software = "Kestrine Ridadidi Trichrome 1";
  TiffSpec big = srgb;
  big.icc.assign(20u * 1024 * 1024, 0x11);
  std::vector<Case> cases = {
      {"untagged_rgb", rgb, {}, 1, false},
      {"srgb", rgb, srgb, 2, true},
      {"cmyk_profile", rgb, cmyk, 4, true},
      {"garbage_profile", rgb, garbage, 3, true},
      {"gray_with_profile", gray, srgb, 0, false},
      {"trichrome_marker", rgb, trichrome, 0, false},
      {"twenty_mib_profile", rgb, big, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    ASSERT_TRUE(WriteTiff(path, c.pixels, c.spec));
    EmbeddedIccResult r = ReadTiffEmbeddedIcc(path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!r.iccBytes.empty(), c.hasBytes);
    // The same answer from memory.
    const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
    EmbeddedIccResult m = ReadTiffEmbeddedIcc("", bytes.data(), bytes.size());
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.iccBytes, r.iccBytes);
  }
  EXPECT_EQ(ReadTiffEmbeddedIcc("").status, 5);
  EXPECT_EQ(ReadTiffEmbeddedIcc(dir.File("missing.tif")).status, 5);
}

TEST(TiffEmbeddedIcc, ZeroLengthIccTagIsInvalidNotMetadataFailure) {
  TempDir dir;
  TiffSpec spec;
  spec.writeIcc = true;
  spec.icc = {1, 2, 3, 4};
  const std::string path = dir.File("empty_icc.tif");
  ASSERT_TRUE(WriteTiff(path, cv::Mat(4, 4, CV_8UC3, cv::Scalar(0)), spec));
  ASSERT_TRUE(testing::PatchTiffTagCount(path, 34675, 0));
  EXPECT_EQ(ReadTiffEmbeddedIcc(path).status, 3);
}

TEST(TrichromeTiffReader, ProfileIsRecognisedAndDescribed) {
  const std::vector<std::uint8_t> profile = BuildLinearRec2020IccProfile();
  ASSERT_FALSE(profile.empty());
  EXPECT_TRUE(MatchesLinearRec2020Profile(profile.data(), profile.size()));
  const std::vector<std::uint8_t> srgb = testing::SrgbIccProfile();
  EXPECT_FALSE(MatchesLinearRec2020Profile(srgb.data(), srgb.size()));
  // Another linear profile with the same primaries and white matches.
  const std::vector<std::uint8_t> test = testing::LinearRec2020TestIccProfile();
  EXPECT_TRUE(MatchesLinearRec2020Profile(test.data(), test.size()));
  const std::string text(profile.begin(), profile.end());
  EXPECT_NE(text.find(std::string("L\0i\0n\0e\0a\0r", 11)), std::string::npos);
  const std::vector<std::uint8_t> p3 = testing::DisplayP3IccProfile();
  EXPECT_FALSE(MatchesLinearRec2020Profile(p3.data(), p3.size()));
}

TEST(TrichromeTiffReader, ReadsOnlyWellFormedArtifacts) {
  TempDir dir;
  cv::Mat rgb(3, 5, CV_16UC3, cv::Scalar(0, 32768, 65535));
  TiffSpec good;
  good.software = "Kestrine Ridadidi Trichrome";
  good.description = kTrichromeDescriptionRec2020;
  good.writeIcc = true;
  good.icc = BuildLinearRec2020IccProfile();
  TiffSpec device = good;
  device.description = kTrichromeDescriptionDeviceRgb;
  device.writeIcc = false;
  device.icc.clear();
  TiffSpec deviceWithIcc = good;
  deviceWithIcc.description = kTrichromeDescriptionDeviceRgb;
  TiffSpec wrongProfile = good;
  wrongProfile.icc = testing::SrgbIccProfile();
  TiffSpec noMarker = good;
  noMarker.software = "Other";
  TiffSpec tiled = good;
  tiled.tiled = true;
  struct Case {
    const char* name;
    cv::Mat pixels;
    TiffSpec spec;
    bool trichrome;
    bool image;
  };
  std::vector<Case> cases = {
      {"rec2020", rgb, good, true, true},
      {"device_rgb", rgb, device, true, true},
      {"device_rgb_with_profile", rgb, deviceWithIcc, true, false},
      {"wrong_profile", rgb, wrongProfile, true, false},
      {"eight_bit", cv::Mat(3, 5, CV_8UC3, cv::Scalar(1)), good, true, false},
      {"tiled", rgb, tiled, true, false},
      {"no_marker", rgb, noMarker, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    ASSERT_TRUE(WriteTiff(path, c.pixels, c.spec));
    bool trichrome = !c.trichrome;
    TrichromeTiffImage image = ReadTrichromeTiff(TiffHandle(TIFFOpen(path.c_str(), "r")), &trichrome);
    EXPECT_EQ(trichrome, c.trichrome);
    EXPECT_EQ(!image.image.empty(), c.image);
    if (c.image) {
      EXPECT_EQ(image.colorState, 1u);
      const cv::Vec3f px = image.image.at<cv::Vec3f>(2, 4);
      EXPECT_EQ(px[0], 0.0f);  // file order: R, G, B
      EXPECT_FLOAT_EQ(px[1], 32768.0f / 65535.0f);
      EXPECT_EQ(px[2], 1.0f);
    }
  }
  bool trichrome = true;
  EXPECT_TRUE(ReadTrichromeTiff(nullptr, &trichrome).image.empty());
  EXPECT_FALSE(trichrome);
}

}  // namespace
}  // namespace vell

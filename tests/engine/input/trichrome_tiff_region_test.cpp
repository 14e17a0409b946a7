#include "engine/input/trichrome_tiff_region.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <tiffio.h>

namespace vell {
namespace {

TEST(TrichromeTiffRegion, ReadsLinearRgbInRedGreenBlueOrder) {
  const auto path = std::filesystem::temp_directory_path() / ("trichrome-" + std::to_string(::getpid()) + ".tif");
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 6);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 6);
    std::vector<std::uint16_t> pixels(8 * 6 * 3);
    for (int i = 0; i < 8 * 6; ++i) {
      pixels[i * 3 + 0] = static_cast<std::uint16_t>(1000 * i);  // red
      pixels[i * 3 + 1] = 65535;                                 // green
      pixels[i * 3 + 2] = 7;                                     // blue
    }
    ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size() * 2)), 0);
    TIFFClose(tif);
  }
  auto state = std::make_shared<TrichromeTiffRegionState>();
  std::string error;
  state->reader = OpenTiffRegionReader(path.string(), TiffRegionLimits{}, &error);
  ASSERT_TRUE(state->reader) << error;
  state->mutex = std::make_shared<std::mutex>();
  const RegionalReader reader = MakeTrichromeTiffRegionReader(state);

  cv::Mat out;
  ASSERT_TRUE(reader(cv::Rect(2, 1, 3, 2), &out, &error)) << error;
  ASSERT_EQ(out.type(), CV_32FC3);
  ASSERT_EQ(out.size(), cv::Size(3, 2));
  const cv::Vec3f p = out.at<cv::Vec3f>(1, 2);  // pixel (x 4, y 2): index 20
  EXPECT_NEAR(p[0], 20000.0f / 65535.0f, 1e-6);
  EXPECT_NEAR(p[1], 1.0f, 1e-6);
  EXPECT_NEAR(p[2], 7.0f / 65535.0f, 1e-9);

  EXPECT_FALSE(reader(cv::Rect(6, 0, 3, 2), &out, &error));
  EXPECT_EQ(error, "tiff_region_bounds");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vell

#include "engine/input/readers/trichrome_region_reader.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <tiffio.h>

namespace vell {
namespace {

// An 8 x 6 16-bit RGB TIFF: red counts up by 1000 per pixel, green is full
// scale, blue is 7.
class TrichromeRegionReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_ / "trichrome.tif";
    TIFF* tif = TIFFOpen(path_.c_str(), "w");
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
      pixels[i * 3 + 0] = static_cast<std::uint16_t>(1000 * i);
      pixels[i * 3 + 1] = 65535;
      pixels[i * 3 + 2] = 7;
    }
    ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size() * 2)), 0);
    TIFFClose(tif);
    std::string error;
    TiffRegionReaderPtr reader = OpenTiffRegionReader(path_.string(), TiffRegionLimits{}, &error);
    ASSERT_TRUE(reader) << error;
    reader_ = std::shared_ptr<TiffRegionReader>(reader.release(), TiffRegionReaderDeleter());
  }
  testing::TemporaryFolder scratch_{"vell-trichrome"};

  std::filesystem::path path_;
  std::shared_ptr<TiffRegionReader> reader_;
};

TEST_F(TrichromeRegionReaderTest, ReadsLinearRgbInRedGreenBlueOrder) {
  const ReadTrichromeTiffRegion read(reader_, std::make_shared<std::mutex>(), nullptr);
  cv::Mat out;
  std::string error = "stale";
  ASSERT_TRUE(read(cv::Rect(2, 1, 3, 2), &out, &error)) << error;
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(out.type(), CV_32FC3);
  ASSERT_EQ(out.size(), cv::Size(3, 2));
  const cv::Vec3f p = out.at<cv::Vec3f>(1, 2);  // pixel (x 4, y 2): index 20
  EXPECT_NEAR(p[0], 20000.0f / 65535.0f, 1e-6);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_NEAR(p[2], 7.0f / 65535.0f, 1e-9);
}

TEST_F(TrichromeRegionReaderTest, RefusesRectanglesOutsideAndMissingState) {
  cv::Mat out;
  std::string error;
  const ReadTrichromeTiffRegion read(reader_, std::make_shared<std::mutex>(), nullptr);
  EXPECT_FALSE(read(cv::Rect(6, 0, 3, 2), &out, &error));
  EXPECT_EQ(error, "tiff_region_bounds");
  EXPECT_FALSE(read(cv::Rect(0, 0, 2, 2), nullptr, &error));
  const ReadTrichromeTiffRegion noMutex(reader_, nullptr, nullptr);
  error.clear();
  EXPECT_FALSE(noMutex(cv::Rect(0, 0, 2, 2), &out, &error));
  EXPECT_EQ(error, "tiff_region_bounds");
}

// Copies share the reader and the mutex: several threads read different
// rectangles of one source at once and each gets its own pixels.
TEST_F(TrichromeRegionReaderTest, CopiesReadConcurrentlyUnderTheSharedMutex) {
  const ReadTrichromeTiffRegion read(reader_, std::make_shared<std::mutex>(), nullptr);
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([read, t, &failures] {
      for (int n = 0; n < 50; ++n) {
        cv::Mat out;
        if (!read(cv::Rect(t % 8, t, 1, 1), &out, nullptr) ||
            std::abs(out.at<cv::Vec3f>(0, 0)[0] - 1000.0f * (t * 8 + t % 8) / 65535.0f) > 1e-6f) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace vell

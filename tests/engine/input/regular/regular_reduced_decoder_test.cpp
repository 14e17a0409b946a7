#include "engine/input/regular/regular_reduced_decoder.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/readers/tiff_region_reader.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;

cv::Mat Noise(int w, int h, int type, int seed = 1) {
  cv::Mat m(h, w, type);
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
  return m;
}

TEST(ReducedDecoding, ReducedSizeRoundsHalfToEvenAndKeepsOnePixel) {
  EXPECT_EQ(ReducedSize(6000, 4000, 1024), cv::Size(1024, 683));
  EXPECT_EQ(ReducedSize(1, 10000, 100), cv::Size(1, 100));
  EXPECT_EQ(ReducedSize(300, 200, 300), cv::Size(300, 200));
  EXPECT_EQ(ReducedSize(5, 2, 2), cv::Size(2, 1));  // 0.8 -> 1
  EXPECT_EQ(ReducedSize(10, 5, 4), cv::Size(4, 2));  // 2.0
  EXPECT_EQ(ReducedSize(8, 5, 4), cv::Size(4, 2));   // 2.5 rounds to even
}

TEST(ReducedDecoding, DisplayImageEdgeLimitsAndUntransformedEightBit) {
  TempDir dir;
  cv::Mat rgb = Noise(64, 48, CV_8UC3);
  ASSERT_TRUE(testing::WritePng(dir.File("a.png"), rgb));
  EXPECT_TRUE(DecodeRegularDisplayImage(dir.File("a.png"), 0, nullptr, {}).empty());
  EXPECT_TRUE(DecodeRegularDisplayImage(dir.File("a.png"), 4097, nullptr, {}).empty());
  cv::Mat full = DecodeRegularDisplayImage(dir.File("a.png"), 4096, nullptr, {});
  ASSERT_EQ(full.type(), CV_8UC3);
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  EXPECT_EQ(cv::norm(full, bgr, cv::NORM_INF), 0.0);  // no colour transform without a profile
  EXPECT_TRUE(DecodeRegularDisplayImage(dir.File("a.png"), 32, nullptr, [] { return true; }).empty());
  cv::Mat small = DecodeRegularDisplayImage(dir.File("a.png"), 32, nullptr, {});
  EXPECT_EQ(small.size(), cv::Size(32, 24));
  EXPECT_TRUE(DecodeRegularDisplayImage(dir.File("a.bmp"), 32, nullptr, {}).empty());
}

TEST(ReducedDecoding, EveryFormatReducesToTheSameAreaAverage) {
  TempDir dir;
  // A smooth picture so that JPEG loss stays small.
  cv::Mat rgb(300, 400, CV_8UC3);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x)
      rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(x * 255 / 400), static_cast<std::uint8_t>(y * 255 / 300), 90);
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  cv::Mat expected;
  cv::resize(bgr, expected, cv::Size(100, 75), 0, 0, cv::INTER_AREA);
  testing::TiffSpec strips;
  strips.rowsPerStrip = 7;
  ASSERT_TRUE(testing::WritePng(dir.File("a.png"), rgb));
  ASSERT_TRUE(testing::WritePng(dir.File("b.png"), rgb, {}, true));
  ASSERT_TRUE(testing::WriteTiff(dir.File("c.tif"), rgb, strips));
  ASSERT_TRUE(testing::WriteJpeg(dir.File("d.jpg"), rgb, {}, false, 100));
  for (const char* name : {"a.png", "b.png", "c.tif", "d.jpg"}) {
    SCOPED_TRACE(name);
    cv::Mat out = DecodeRegularDisplayImage(dir.File(name), 100, nullptr, {});
    ASSERT_EQ(out.size(), cv::Size(100, 75));
    EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), std::string(name) == "d.jpg" ? 6.0 : 1.0);
  }
}

TEST(ReducedDecoding, PngLimitsAndWarnings) {
  TempDir dir;
  // Interlaced above 8 MiB is refused; the same picture non-interlaced decodes.
  cv::Mat big = Noise(1600, 1800, CV_8UC3);  // 8,640,000 bytes of rows
  ASSERT_TRUE(testing::WritePng(dir.File("inter.png"), big, {}, true));
  ASSERT_TRUE(testing::WritePng(dir.File("plain.png"), big));
  std::vector<std::uint8_t> profile;
  EXPECT_TRUE(DecodePngReduced(dir.File("inter.png"), 200, {}, &profile).empty());
  EXPECT_EQ(DecodePngReduced(dir.File("plain.png"), 200, {}, &profile).size(), cv::Size(178, 200));

  // A bad CRC in an ancillary chunk is a warning, and warnings are fatal.
  cv::Mat small = Noise(8, 8, CV_16UC3);
  ASSERT_TRUE(testing::WritePng(dir.File("icc.png"), small, testing::SrgbIccProfile()));
  EXPECT_FALSE(DecodePngReduced(dir.File("icc.png"), 8, {}, &profile).empty());
  EXPECT_FALSE(profile.empty());
  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(dir.File("icc.png"));
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t iccp = text.find("iCCP");
  ASSERT_NE(iccp, std::string::npos);
  const std::size_t length = (bytes[iccp - 4] << 24) | (bytes[iccp - 3] << 16) | (bytes[iccp - 2] << 8) | bytes[iccp - 1];
  bytes[iccp + 4 + length] ^= 0xff;  // first CRC byte
  ASSERT_TRUE(testing::WriteFileBytes(dir.File("crc.png"), bytes));
  EXPECT_TRUE(DecodePngReduced(dir.File("crc.png"), 8, {}, &profile).empty());
}

TEST(ReducedDecoding, JpegScalesAndRefusesTruncatedAndHugeProgressive) {
  TempDir dir;
  cv::Mat rgb(3000, 4000, CV_8UC3, cv::Scalar(40, 120, 200));
  ASSERT_TRUE(testing::WriteJpeg(dir.File("big.jpg"), rgb, {}, false, 80));
  cv::Mat out = DecodeJpegReduced(dir.File("big.jpg"), 1000, {});
  ASSERT_EQ(out.size(), cv::Size(1000, 750));
  const cv::Vec3b px = out.at<cv::Vec3b>(400, 500);
  EXPECT_NEAR(px[0], 200, 3);  // blue-green-red
  EXPECT_NEAR(px[2], 40, 3);
  EXPECT_EQ(ProbeJpegReducedSize(dir.File("big.jpg")), cv::Size(4000, 3000));  // below the 4096 edge

  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(dir.File("big.jpg"));
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(testing::WriteFileBytes(dir.File("cut.jpg"), bytes));
  EXPECT_TRUE(DecodeJpegReduced(dir.File("cut.jpg"), 1000, {}).empty());

  // 4:2:0: 128 bytes x 6 blocks x (5000/16)^2 MCUs = 75 MB of coefficients.
  cv::Mat huge(5000, 5000, CV_8UC1, cv::Scalar(1));
  cv::Mat huge3;
  cv::cvtColor(huge, huge3, cv::COLOR_GRAY2BGR);
  ASSERT_TRUE(testing::WriteJpeg(dir.File("prog.jpg"), huge3, {}, true, 50));
  EXPECT_TRUE(DecodeJpegReduced(dir.File("prog.jpg"), 100, {}).empty());
}

TEST(ReducedDecoding, TiffReducedFromPreviewDirectoryAndMainImage) {
  TempDir dir;
  cv::Mat main(400, 600, CV_16UC3, cv::Scalar(1000, 2000, 3000));
  testing::TiffSpec spec;
  spec.rowsPerStrip = 16;
  spec.subIfds = {cv::Mat(200, 300, CV_16UC3, cv::Scalar(1000, 2000, 3000))};
  ASSERT_TRUE(testing::WriteTiff(dir.File("p.tif"), main, spec));
  TiffRegionLimits limits;
  limits.maxRegionBytes = 8388608;
  auto reader = OpenTiffRegionReaderForPreview(dir.File("p.tif"), limits, 150);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->width, 300u);
  cv::Mat out = ReadTiffReduced(reader.get(), 150, {});
  ASSERT_EQ(out.size(), cv::Size(150, 100));
  EXPECT_EQ(out.at<cv::Vec3w>(50, 50), cv::Vec3w(3000, 2000, 1000));
  EXPECT_TRUE(ReadTiffReduced(reader.get(), 150, [] { return true; }).empty());
}

TEST(StreamedDecoding, RowsArriveConvertedAndInOrder) {
  TempDir dir;
  cv::Mat rgb(40, 30, CV_8UC3, cv::Scalar(255, 255, 255));
  ASSERT_TRUE(testing::WritePng(dir.File("a.png"), rgb));
  ASSERT_TRUE(testing::WriteJpeg(dir.File("b.jpg"), rgb));
  cv::Mat gray(40, 30, CV_8UC1, cv::Scalar(128));
  ASSERT_TRUE(testing::WriteJpeg(dir.File("g.jpg"), gray));
  for (const char* name : {"a.png", "b.jpg"}) {
    SCOPED_TRACE(name);
    int rowsSeen = 0;
    cv::Mat result = DecodeRegularRows(dir.File(name), nullptr, {}, [&](cv::Size size, const RowReader& read) {
      EXPECT_EQ(size, cv::Size(30, 40));
      cv::Mat rows;
      EXPECT_FALSE(read(5, 2, &rows));  // out of order
      for (int y = 0; y < size.height; y += 7) {
        const int n = std::min(7, size.height - y);
        if (!read(y, n, &rows)) return cv::Mat();
        EXPECT_EQ(rows.type(), CV_32FC3);
        EXPECT_NEAR(rows.at<cv::Vec3f>(0, 0)[1], 1.0f, 2e-3);
        rowsSeen += n;
      }
      return cv::Mat(1, 1, CV_8UC1);
    });
    EXPECT_FALSE(result.empty());
    EXPECT_EQ(rowsSeen, 40);
  }
  cv::Mat result = DecodeRegularRows(dir.File("g.jpg"), nullptr, {}, [](cv::Size, const RowReader& read) {
    cv::Mat rows;
    if (!read(0, 1, &rows)) return cv::Mat();
    return cv::Mat(1, 1, CV_8UC1);
  });
  EXPECT_TRUE(result.empty());

  int bands = 0;
  EXPECT_TRUE(DecodeRegularRowsAtSize(dir.File("b.jpg"), 30ull | (40ull << 32), nullptr, {},
                                      [&](int, const cv::Mat& band) {
                                        ++bands;
                                        return band.type() == CV_32FC3;
                                      }));
  EXPECT_EQ(bands, 1);
  EXPECT_FALSE(DecodeRegularRowsAtSize(dir.File("a.png"), 30ull | (40ull << 32), nullptr, {},
                                       [](int, const cv::Mat&) { return true; }));
  EXPECT_FALSE(DecodeRegularRowsAtSize(dir.File("b.jpg"), 31ull | (40ull << 32), nullptr, {},
                                       [](int, const cv::Mat&) { return true; }));
}

}  // namespace
}  // namespace vell

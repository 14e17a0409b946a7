#include "engine/input/regular/regular_image_decoder.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/raw/raw_decode_records.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "engine/input/input_decode_wrappers.h"

namespace vell {
namespace {

using testing::TempDir;
using testing::TiffSpec;

cv::Mat Gradient(int w, int h, int type) {
  cv::Mat m(h, w, type);
  const double scale = CV_MAT_DEPTH(type) == CV_8U ? 255.0 : CV_MAT_DEPTH(type) == CV_16U ? 65535.0 : 1.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < m.channels(); ++c) {
        const double v = ((x + 2 * y + 5 * c) % 17) / 16.0 * scale;
        if (CV_MAT_DEPTH(type) == CV_8U) m.ptr<std::uint8_t>(y)[x * m.channels() + c] = cv::saturate_cast<std::uint8_t>(v);
        else if (CV_MAT_DEPTH(type) == CV_16U) m.ptr<std::uint16_t>(y)[x * m.channels() + c] = cv::saturate_cast<std::uint16_t>(v);
        else m.ptr<float>(y)[x * m.channels() + c] = static_cast<float>(v);
      }
  return m;
}

TEST(RegularImageDecoder, ExtensionTest) {
  for (const char* yes : {"a.TIF", "b.tiff", "c.png", "d.JPEG", "e.jpg", "f.fff"}) EXPECT_TRUE(IsRegularImageFile(yes)) << yes;
  for (const char* no : {"a.jpe", "b.npy", "c.dng", "noext", "dir.tif/file"}) EXPECT_FALSE(IsRegularImageFile(no)) << no;
}

TEST(RegularImageDecoder, FormatsDepthsAndChannelsTable) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    bool written;
    std::int32_t status;
    int linearType;  // -1: no images
    std::int32_t domain;
  };
  const cv::Mat rgb8 = Gradient(20, 12, CV_8UC3);
  const cv::Mat rgb16 = Gradient(20, 12, CV_16UC3);
  const cv::Mat rgbF = Gradient(20, 12, CV_32FC3);
  const cv::Mat gray16 = Gradient(20, 12, CV_16UC1);
  const cv::Mat grayAlpha = Gradient(20, 12, CV_8UC2);
  const cv::Mat rgba8 = Gradient(20, 12, CV_8UC4);
  TiffSpec tiles;
  tiles.tiled = true;
  TiffSpec emptyIcc;
  emptyIcc.writeIcc = true;
  emptyIcc.icc = {1, 2, 3, 4};
  TiffSpec trichrome;
  trichrome.software = "Kestrine Ridadidi Trichrome";
  TiffSpec cmyk;
  cmyk.writeIcc = true;
  cmyk.icc = testing::CmykIccProfile();
  std::vector<Case> cases = {
      {"tiff8", dir.File("a.tif"), testing::WriteTiff(dir.File("a.tif"), rgb8), 1, CV_32FC3, 1},
      {"tiff16_tiles", dir.File("b.TIFF"), testing::WriteTiff(dir.File("b.TIFF"), rgb16, tiles), 1, CV_32FC3, 1},
      {"tiff_float", dir.File("c.tif"), testing::WriteTiff(dir.File("c.tif"), rgbF), 1, CV_32FC3, 1},
      {"tiff_gray16", dir.File("d.tif"), testing::WriteTiff(dir.File("d.tif"), gray16), 0, CV_32FC1, 0},
      {"tiff_rgba_general_decoder", dir.File("e.tif"), testing::WriteTiff(dir.File("e.tif"), rgba8), 1, CV_32FC3, 1},
      {"tiff_empty_icc", dir.File("f.tif"),
       testing::WriteTiff(dir.File("f.tif"), rgb8, emptyIcc) && testing::PatchTiffTagCount(dir.File("f.tif"), 34675, 0),
       3, -1, 0},
      {"tiff_trichrome_marker", dir.File("g.tif"), testing::WriteTiff(dir.File("g.tif"), rgb16, trichrome), 0,
       CV_32FC3, 1},
      {"tiff_cmyk_profile", dir.File("h.tif"), testing::WriteTiff(dir.File("h.tif"), rgb8, cmyk), 4, -1, 0},
      {"png8", dir.File("i.png"), testing::WritePng(dir.File("i.png"), rgb8), 1, CV_32FC3, 1},
      {"png16_p3", dir.File("j.png"), testing::WritePng(dir.File("j.png"), rgb16, testing::DisplayP3IccProfile()), 2,
       CV_32FC3, 1},
      {"png_gray", dir.File("k.png"), testing::WritePng(dir.File("k.png"), gray16), 0, CV_32FC1, 0},
      // OpenCV expands grey with alpha to four channels; the alpha is dropped.
      {"png_gray_alpha", dir.File("l.png"), testing::WritePng(dir.File("l.png"), grayAlpha), 1, CV_32FC3, 1},
      {"jpeg", dir.File("m.jpg"), testing::WriteJpeg(dir.File("m.jpg"), rgb8), 1, CV_32FC3, 1},
      {"jpeg_p3", dir.File("n.jpeg"), testing::WriteJpeg(dir.File("n.jpeg"), rgb8, testing::DisplayP3IccProfile()), 2,
       CV_32FC3, 1},
      {"jpe_p3", dir.File("o.jpe"), testing::WriteJpeg(dir.File("o.jpe"), rgb8, testing::DisplayP3IccProfile()), 2,
       CV_32FC3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.written);
    RegularDecodeResult r = DecodeRegularImage(c.file, true, true, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.iccStatus, c.status);
    if (c.linearType < 0) {
      EXPECT_TRUE(r.linear.empty());
      EXPECT_TRUE(r.display.empty());
      continue;
    }
    ASSERT_EQ(r.linear.type(), c.linearType);
    EXPECT_EQ(r.linear.size(), cv::Size(20, 12));
    EXPECT_EQ(r.domain, c.domain);
    ASSERT_EQ(r.display.type(), CV_8UC3);
    if (c.linearType == CV_32FC1) {
      const cv::Vec3b px = r.display.at<cv::Vec3b>(5, 7);
      EXPECT_EQ(px[0], px[1]);
      EXPECT_EQ(px[1], px[2]);
    }
  }
}

TEST(RegularImageDecoder, TaggedImagesAreInterpretedThroughTheirProfile) {
  TempDir dir;
  // Saturated red in Display P3 lies outside sRGB: decoding it as sRGB
  // would give a different working colour.
  cv::Mat red(4, 4, CV_8UC3, cv::Scalar(0, 0, 255));  // blue-green-red in OpenCV order
  cv::Mat redRgb(4, 4, CV_8UC3, cv::Scalar(255, 0, 0));
  const auto p3 = testing::DisplayP3IccProfile();
  ASSERT_TRUE(testing::WritePng(dir.File("p3.png"), redRgb, p3));
  ASSERT_TRUE(testing::WritePng(dir.File("srgb.png"), redRgb));
  RegularDecodeResult tagged = DecodeRegularImage(dir.File("p3.png"), true, false, nullptr, 0, nullptr, nullptr, nullptr);
  RegularDecodeResult plain = DecodeRegularImage(dir.File("srgb.png"), true, false, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_FALSE(tagged.linear.empty());
  ASSERT_FALSE(plain.linear.empty());
  cv::Mat expected = ConvertRegularToLinearRec2020(ToUnitFloatRgb(red), p3, 2);
  EXPECT_LT(cv::norm(tagged.linear, expected, cv::NORM_INF), 1e-5);
  EXPECT_GT(cv::norm(tagged.linear, plain.linear, cv::NORM_INF), 0.05);
  EXPECT_TRUE(tagged.display.empty());
}

TEST(RegularImageDecoder, JpegWithMissingIccChunkIsAssumedSrgb) {
  TempDir dir;
  // Build a JPEG whose profile spans three APP2 chunks, then drop chunk 2.
  std::vector<std::uint8_t> big(150000, 0);
  const auto srgb = testing::SrgbIccProfile();
  std::copy(srgb.begin(), srgb.end(), big.begin());
  const std::string path = dir.File("chunks.jpg");
  ASSERT_TRUE(testing::WriteJpeg(path, cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 9, 9)), big));
  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  std::size_t pos = 2;
  int seen = 0;
  while (pos + 4 < bytes.size()) {
    const std::size_t len = (bytes[pos + 2] << 8) | bytes[pos + 3];
    if (bytes[pos + 1] == 0xE2 && ++seen == 2) {
      bytes.erase(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + 2 + len));
      break;
    }
    pos += 2 + len;
  }
  ASSERT_EQ(seen, 2);
  ASSERT_TRUE(testing::WriteFileBytes(path, bytes));
  RegularDecodeResult r = DecodeRegularImage(path, true, true, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.iccStatus, 1);
  EXPECT_FALSE(r.linear.empty());
}

TEST(RegularImageDecoder, LargeEightBitTiffTakesCachedPathWithSameResult) {
  TempDir dir;
  const auto p3 = testing::DisplayP3IccProfile();
  TiffSpec spec;
  spec.writeIcc = true;
  spec.icc = p3;
  spec.rowsPerStrip = 64;
  for (int rows : {1024, 1023}) {
    SCOPED_TRACE(rows);
    cv::Mat picture = Gradient(1024, rows, CV_8UC3);
    const std::string path = dir.File("large" + std::to_string(rows) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, picture, spec));
    RegularDecodeResult r = DecodeRegularImage(path, true, true, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(r.iccStatus, 2);
    ASSERT_EQ(r.linear.type(), CV_32FC3);
    ASSERT_EQ(r.display.type(), CV_8UC3);
    // file samples are R,G,B; OpenCV order is B,G,R.
    cv::Mat bgr;
    cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
    cv::Mat expected = ConvertRegularToLinearRec2020(ToUnitFloatRgb(bgr), p3, 2);
    EXPECT_LT(cv::norm(r.linear, expected, cv::NORM_INF), 1e-5);
    // The estimate tells which path ran: the cached transform adds its
    // 4 MiB cache and 64-row display bands; the per-pixel path holds two
    // float copies and a pixel-count scratch (27 bytes a pixel).
    const std::uint64_t P = 1024ull * static_cast<std::uint64_t>(rows);
    const std::uint64_t cachedPeak = 1024ull * 64 * 15 + r.decodePeakBytes + 3 * P + 12 * P + 3 * P + 4210688;
    const std::uint64_t perPixelPeak = 27 * P + r.decodePeakBytes + 3 * P;
    EXPECT_EQ(r.conversionPeakBytes, rows == 1024 ? cachedPeak : perPixelPeak);
  }
}

TEST(RegularImageDecoder, MemoryBufferAndFlextightScan) {
  TempDir dir;
  cv::Mat rgb16 = Gradient(9, 7, CV_16UC3);
  std::vector<std::uint8_t> model(40, 0);
  const std::string text = "Flextight X5 & 949";
  std::copy(text.begin(), text.end(), model.begin());
  const std::string xml = "<?xml version=\"1.0\"?><plist><string>Flextight X5 &amp; 949</string></plist>";
  std::vector<std::uint8_t> plist = {0, 0, 0, static_cast<std::uint8_t>(xml.size())};
  plist.insert(plist.end(), xml.begin(), xml.end());
  TiffSpec spec;
  spec.privateTags = {{46277, model}, {50457, plist}};
  const std::string path = dir.File("scan.tif");
  ASSERT_TRUE(testing::WriteTiff(path, rgb16, spec));
  RegularDecodeResult r = DecodeRegularImage(path, true, true, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.iccStatus, 8);
  EXPECT_EQ(r.sourceKind, 6);
  ASSERT_EQ(r.linear.type(), CV_32FC3);
  EXPECT_EQ(r.display.type(), CV_8UC3);
  EXPECT_GT(r.conversionPeakBytes, 0u);

  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  RegularDecodeResult m = DecodeRegularImage(path, true, false, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
  EXPECT_EQ(m.iccStatus, 8);
  EXPECT_LT(cv::norm(m.linear, r.linear, cv::NORM_INF), 1e-6);
}

TEST(RegularImageDecoder, SourceDisplayOfNpyAndTrichrome) {
  TempDir dir;
  cv::Mat rgb(3, 4, CV_32FC3, cv::Scalar(1.0, 0.5, -1.0));
  ASSERT_TRUE(testing::WriteNpy(dir.File("a.npy"), rgb));
  cv::Mat display = DecodeSourceImage(dir.File("a.npy"), nullptr);
  ASSERT_EQ(display.type(), CV_8UC3);
  EXPECT_EQ(display.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 255));
  ASSERT_TRUE(testing::WritePng(dir.File("b.png"), cv::Mat(5, 6, CV_8UC3, cv::Scalar(10, 20, 30))));
  display = DecodeSourceImage(dir.File("b.png"), nullptr);
  ASSERT_EQ(display.size(), cv::Size(6, 5));
  EXPECT_TRUE(DecodeSourceImage(dir.File("missing.png"), nullptr).empty());
}

TEST(RegularImageDecoder, TechnicalMonoPlaneNeedsOneChannel) {
  TempDir dir;
  ASSERT_TRUE(testing::WritePng(dir.File("g.png"), cv::Mat(4, 5, CV_16UC1, cv::Scalar(65535))));
  ASSERT_TRUE(testing::WriteJpeg(dir.File("c.jpg"), cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3))));
  InputDecodeReport report;
  DecodedImage plane = DecodeTechnicalMonoPlane(nullptr, 0, dir.File("g.png"), false, &report, nullptr);
  ASSERT_EQ(plane.image.type(), CV_32FC1);
  EXPECT_FLOAT_EQ(plane.image.at<float>(3, 4), 1.0f);
  EXPECT_TRUE(report.decoded);

  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(dir.File("c.jpg"));
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    plane = DecodeTechnicalMonoPlane(memory ? bytes.data() : nullptr, memory ? bytes.size() : 0, dir.File("c.jpg"),
                                     false, &report, nullptr);
    EXPECT_TRUE(plane.image.empty());
    EXPECT_FALSE(report.decoded);
    EXPECT_EQ(report.reason, "technical_mono_channel_layout_unsupported");
  }
}

TEST(RegularImageDecoder, SourceDisplayOfACameraRawWithoutContext) {
  TempDir dir;
  testing::SyntheticDngOptions options;
  options.width = 64;
  options.height = 48;
  ASSERT_TRUE(testing::WriteSyntheticDng(dir.File("a.dng"), options));
  const cv::Mat display = DecodeSourceImage(dir.File("a.dng"), nullptr);
  ASSERT_EQ(display.type(), CV_8UC3);
  EXPECT_EQ(display.cols, 32);
  EXPECT_EQ(display.rows, 24);
  EXPECT_TRUE(DecodeSourceImage(dir.File("missing.dng"), nullptr).empty());
}

}  // namespace
}  // namespace vell

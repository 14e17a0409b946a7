#include "engine/input/readers/tiff_region_reader.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <tiffio.h>

#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;
using testing::TiffSpec;
using testing::WriteTiff;

cv::Mat Ramp16(int w, int h) {
  cv::Mat m(h, w, CV_16UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<std::uint16_t>(x * 7 + y),
                                                                  static_cast<std::uint16_t>(y * 11 + 3),
                                                                  static_cast<std::uint16_t>(x + y * 13 + 5));
  return m;
}

// The region comes back in blue-green-red order, samples swapped from the
// file's red-green-blue order.
void ExpectRegionMatches(const cv::Mat& fileRgb, const cv::Mat& region, const cv::Rect& rect) {
  ASSERT_EQ(region.size(), rect.size());
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x) {
      const cv::Vec3w f = fileRgb.at<cv::Vec3w>(rect.y + y, rect.x + x);
      const cv::Vec3w r = region.at<cv::Vec3w>(y, x);
      ASSERT_EQ(r[0], f[2]);
      ASSERT_EQ(r[1], f[1]);
      ASSERT_EQ(r[2], f[0]);
    }
}

TEST(TiffRegionReader, ReadsRegionsAcrossStripsTilesCompressionsAndBigTiff) {
  TempDir dir;
  const cv::Mat pixels = Ramp16(70, 45);
  struct Case {
    const char* name;
    TiffSpec spec;
  };
  std::vector<Case> cases;
  cases.push_back({"one_strip", {}});
  TiffSpec strips;
  strips.rowsPerStrip = 7;
  cases.push_back({"strips", strips});
  TiffSpec tiles;
  tiles.tiled = true;
  cases.push_back({"tiles", tiles});
  TiffSpec lzw = tiles;
  lzw.compression = 5;
  cases.push_back({"tiles_lzw", lzw});
  TiffSpec deflate = strips;
  deflate.compression = 8;
  cases.push_back({"strips_deflate", deflate});
  TiffSpec big = strips;
  big.bigTiff = true;
  cases.push_back({"bigtiff", big});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    ASSERT_TRUE(WriteTiff(path, pixels, c.spec));
    std::string error = "stale";
    auto reader = OpenTiffRegionReader(path, {}, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(reader->width, 70u);
    EXPECT_EQ(reader->height, 45u);
    EXPECT_EQ(reader->matType, static_cast<std::uint32_t>(CV_16UC3));
    for (const cv::Rect rect : {cv::Rect(0, 0, 70, 45), cv::Rect(13, 5, 30, 20), cv::Rect(69, 44, 1, 1),
                                cv::Rect(15, 15, 2, 2)}) {
      cv::Mat region;
      ASSERT_TRUE(ReadTiffRegion(reader.get(), rect, &region, &error)) << error;
      ExpectRegionMatches(pixels, region, rect);
    }
  }
}

TEST(TiffRegionReader, RefusesUnqualifiedLayoutsAndLimits) {
  TempDir dir;
  const cv::Mat pixels = Ramp16(40, 30);
  struct Case {
    const char* name;
    TiffSpec spec;
    TiffRegionLimits limits;
    const char* reason;
  };
  TiffSpec planar;
  planar.planar = 2;
  TiffSpec jpeg;  // written uncompressed, then claimed as JPEG below
  TiffSpec rotated;
  rotated.orientation = 3;
  TiffRegionLimits noRegion;
  noRegion.maxRegionBytes = 0;
  TiffRegionLimits smallBlocks;
  smallBlocks.maxBlockBytes = 40 * 30 * 6 - 1;
  std::vector<Case> cases = {
      {"planar_separate", planar, {}, "tiff_layout_unqualified"},
      {"rotated", rotated, {}, "tiff_layout_unqualified"},
      {"no_region_budget", {}, noRegion, "tiff_invalid_limits"},
      {"block_floor", {}, smallBlocks, "tiff_block_floor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    ASSERT_TRUE(WriteTiff(path, pixels, c.spec));
    std::string error;
    EXPECT_FALSE(OpenTiffRegionReader(path, c.limits, &error));
    EXPECT_EQ(error, c.reason);
  }
  std::string error;
  EXPECT_FALSE(OpenTiffRegionReader("", {}, &error));
  EXPECT_EQ(error, "tiff_invalid_path");
  EXPECT_FALSE(OpenTiffRegionReader(dir.File("missing.tif"), {}, &error));
  EXPECT_EQ(error, "tiff_open_failed");
}

TEST(TiffRegionReader, JpegCompressionIsRefused) {
  TempDir dir;
  cv::Mat gray(32, 32, CV_8UC1, cv::Scalar(100));
  TiffSpec spec;
  spec.compression = 7;
  const std::string path = dir.File("jpeg.tif");
  ASSERT_TRUE(WriteTiff(path, gray, spec));
  std::string error;
  EXPECT_FALSE(OpenTiffRegionReader(path, {}, &error));
  EXPECT_EQ(error, "tiff_layout_unqualified");
}

TEST(TiffRegionReader, StripRunningPastEndOfFileIsRefused) {
  TempDir dir;
  cv::Mat gray(20, 20, CV_8UC1, cv::Scalar(7));
  const std::string path = dir.File("cut.tif");
  TiffSpec spec;
  spec.rowsPerStrip = 10;
  spec.compression = 8;
  ASSERT_TRUE(WriteTiff(path, gray, spec));
  // Enlarge the strip byte count (tag 279 in the classic IFD) past the end of the file.
  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  auto u16 = [&](std::size_t o) { return static_cast<std::uint32_t>(bytes[o] | (bytes[o + 1] << 8)); };
  const std::size_t ifd = u16(4) | (u16(6) << 16);
  const std::uint32_t entries = u16(ifd);
  bool patched = false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (u16(e) == 279 && u16(e + 2) == 4 && u16(e + 4) == 2) {
      const std::size_t array = u16(e + 8) | (u16(e + 10) << 16);
      bytes[array + 4 + 2] = 0x10;  // second strip: + 1 MiB
      patched = true;
    } else if (u16(e) == 279 && u16(e + 2) == 3 && u16(e + 4) == 2) {
      bytes[e + 10] = 0xff;  // second strip: 65535 bytes
      bytes[e + 11] = 0xff;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  ASSERT_TRUE(testing::WriteFileBytes(path, bytes));
  std::string error;
  EXPECT_FALSE(OpenTiffRegionReader(path, {}, &error));
  EXPECT_EQ(error, "tiff_invalid_block_extent");
}

TEST(TiffRegionReader, GreyStripBlockAndRegionBoundsAndBudget) {
  TempDir dir;
  cv::Mat gray(1000, 1000, CV_8UC1);
  cv::randu(gray, 0, 255);
  TiffSpec spec;
  spec.rowsPerStrip = 4096;
  const std::string path = dir.File("grey.tif");
  ASSERT_TRUE(WriteTiff(path, gray, spec));
  std::string error;
  auto reader = OpenTiffRegionReader(path, {}, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->blockWidth, 1000u);
  EXPECT_EQ(reader->blockHeight, 1000u);
  cv::Mat out;
  EXPECT_FALSE(ReadTiffRegion(reader.get(), cv::Rect(990, 0, 20, 10), &out, &error));
  EXPECT_EQ(error, "tiff_region_bounds");
  EXPECT_FALSE(ReadTiffRegion(reader.get(), cv::Rect(0, 0, 10, 10), nullptr, &error));
  EXPECT_EQ(error, "tiff_region_bounds");
  ASSERT_TRUE(ReadTiffRegion(reader.get(), cv::Rect(990, 990, 10, 10), &out, &error));
  EXPECT_EQ(cv::norm(out, gray(cv::Rect(990, 990, 10, 10)), cv::NORM_INF), 0.0);

  TiffRegionLimits tight;
  tight.maxBlockBytes = 999999;
  EXPECT_FALSE(OpenTiffRegionReader(path, tight, &error));
  EXPECT_EQ(error, "tiff_block_floor");
}

TEST(TiffRegionReader, RegionBudgetCountsPixelBytes) {
  TempDir dir;
  const cv::Mat pixels = Ramp16(120, 120);
  const std::string path = dir.File("rgb16.tif");
  ASSERT_TRUE(WriteTiff(path, pixels));
  TiffRegionLimits limits;
  limits.maxRegionBytes = 59999;
  auto reader = OpenTiffRegionReader(path, limits);
  ASSERT_TRUE(reader);
  cv::Mat out;
  std::string error;
  EXPECT_FALSE(ReadTiffRegion(reader.get(), cv::Rect(0, 0, 100, 100), &out, &error));
  EXPECT_EQ(error, "tiff_region_budget");
  limits.maxRegionBytes = 60000;
  reader = OpenTiffRegionReader(path, limits);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(ReadTiffRegion(reader.get(), cv::Rect(0, 0, 100, 100), &out, &error)) << error;
}

TEST(TiffRegionReader, PreviewPicksSmallestSubIfdAboveEdgeWithMatchingAspect) {
  TempDir dir;
  cv::Mat main(400, 600, CV_8UC3, cv::Scalar(10, 20, 30));
  TiffSpec spec;
  spec.rowsPerStrip = 16;
  spec.subIfds = {cv::Mat(200, 300, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat(100, 150, CV_8UC3, cv::Scalar(4, 5, 6)),
                  cv::Mat(120, 180, CV_8UC3, cv::Scalar(7, 8, 9)) /* wrong aspect for 600x400 */};
  spec.subIfds[2] = cv::Mat(110, 180, CV_8UC3, cv::Scalar(7, 8, 9));
  const std::string path = dir.File("pyramid.tif");
  ASSERT_TRUE(WriteTiff(path, main, spec));

  auto reader = OpenTiffRegionReaderForPreview(path, {}, 160);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->previewDirectory);
  EXPECT_EQ(reader->width, 300u);
  EXPECT_EQ(reader->height, 200u);
  reader = OpenTiffRegionReaderForPreview(path, {}, 140);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->width, 150u);
  cv::Mat out;
  ASSERT_TRUE(ReadTiffRegion(reader.get(), cv::Rect(0, 0, 150, 100), &out));
  EXPECT_EQ(out.at<cv::Vec3b>(50, 50), cv::Vec3b(6, 5, 4));
  reader = OpenTiffRegionReaderForPreview(path, {}, 600);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->width, 600u);
}

TEST(TiffRegionReader, ProbeDimensionsPacksWidthLowHeightHigh) {
  TempDir dir;
  const std::string path = dir.File("probe.tif");
  ASSERT_TRUE(WriteTiff(path, cv::Mat(4, 6, CV_8UC1, cv::Scalar(0))));
  EXPECT_EQ(ProbeTiffDimensions(path), 6ull + (4ull << 32));
  EXPECT_EQ(ProbeTiffDimensions(dir.File("none.tif")), 0u);
  EXPECT_EQ(ProbeTiffDimensions(""), 0u);
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TiffRegionReader, FlextightX5RecognisedOnlyWithBothPrivateTags) {
  TempDir dir;
  const cv::Mat pixels = Ramp16(8, 8);
  std::vector<std::uint8_t> model = Bytes("Hasselblad Flextight X5 & 949");
  model.resize(model.size() + 19, 0);
  const std::string xml = "<?xml version=\"1.0\"?><plist><dict><string>Flextight X5 &amp; 949</string></dict></plist>";
  std::vector<std::uint8_t> plist = {0, 0, 0, static_cast<std::uint8_t>(xml.size())};
  plist.insert(plist.end(), xml.begin(), xml.end());

  TiffSpec spec;
  spec.privateTags = {{46277, model}, {50457, plist}};
  const std::string path = dir.File("x5.tif");
  ASSERT_TRUE(WriteTiff(path, pixels, spec));
  auto reader = OpenTiffRegionReader(path, {});
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->flextightX5);

  spec.privateTags = {{46277, model}};
  const std::string onlyModel = dir.File("model_only.tif");
  ASSERT_TRUE(WriteTiff(onlyModel, pixels, spec));
  reader = OpenTiffRegionReader(onlyModel, {});
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->flextightX5);

  // Model text too close to the end of its tag.
  std::vector<std::uint8_t> tight = Bytes("Flextight X5 & 949");
  spec.privateTags = {{46277, tight}, {50457, plist}};
  const std::string tightPath = dir.File("tight.tif");
  ASSERT_TRUE(WriteTiff(tightPath, pixels, spec));
  reader = OpenTiffRegionReader(tightPath, {});
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->flextightX5);
}

}  // namespace
}  // namespace vell

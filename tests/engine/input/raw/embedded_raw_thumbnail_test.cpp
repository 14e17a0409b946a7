#include "engine/input/raw/embedded_raw_thumbnail.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/input/raw/raw_thumbnail_choice.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;

constexpr std::uint64_t kFixedBytes = 32ull << 20;

// Red, green and blue halves of a JPEG that survive any reduction.
std::vector<std::uint8_t> StripedJpeg(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(0, 0, 230));  // red
  bgr(cv::Rect(0, height / 2, width, height - height / 2)).setTo(cv::Scalar(220, 0, 0));  // blue
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 95}));
  return bytes;
}

SyntheticDngOptions WithJpegPreview(int width, int height, std::vector<std::uint8_t>* jpeg) {
  SyntheticDngOptions options;
  options.rawInSubIfd = true;
  options.previewWidth = width;
  options.previewHeight = height;
  *jpeg = StripedJpeg(width, height);
  options.previewJpeg = *jpeg;
  return options;
}

TEST(EmbeddedRawThumbnail, JpegReductionIsTheSmallestThatCoversTheTarget) {
  struct Case {
    int longEdge;
    int target;
    int flag;
  };
  const Case cases[] = {
      {6000, 512, 65}, {6000, 750, 65},  {6000, 751, 33},  {6000, 1000, 33}, {6000, 1500, 33},
      {6000, 1600, 17}, {6000, 3000, 17}, {6000, 3001, 1}, {6000, 6000, 1},  {6000, 9000, 1},
      {6000, 0, 1},     {6000, -5, 1},    {7, 1, 33},      {3, 1, 17},       {8, 1, 65},  {1, 1, 1}, {0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmbeddedJpegDecodeFlag(c.longEdge, c.target), c.flag) << c.longEdge << " for " << c.target;
  }
}

TEST(EmbeddedRawThumbnail, JpegPreviewIsBudgetedAndDecodedReduced) {
  testing::TempDir dir;
  const std::string path = dir.File("jpeg_preview.dng");
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, WithJpegPreview(256, 192, &jpeg)));

  struct Case {
    int target;
    cv::Size size;
    std::uint64_t decodedPixels;  // at the scale the estimate assumes
  };
  const Case cases[] = {
      {64, {64, 48}, 64 * 48},     // one quarter
      {100, {128, 96}, 128 * 96},  // one half
      {0, {256, 192}, 256 * 192},  // no target: full size
      {300, {256, 192}, 256 * 192},  // larger than the preview: the main thumbnail, full size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::uint64_t cost = EstimateEmbeddedRawThumbnailCost(path, c.target, nullptr);
    EXPECT_EQ(cost, jpeg.size() + c.decodedPixels * 9 + kFixedBytes);
    const cv::Mat thumb = DecodeEmbeddedRawThumbnail(path, c.target, cost, nullptr);
    ASSERT_EQ(thumb.type(), CV_8UC3);
    EXPECT_EQ(thumb.size(), c.size);
    // Red on top and blue below, in blue-green-red order.
    const cv::Vec3b top = thumb.at<cv::Vec3b>(2, thumb.cols / 2);
    const cv::Vec3b bottom = thumb.at<cv::Vec3b>(thumb.rows - 3, thumb.cols / 2);
    EXPECT_GT(top[2], 180);
    EXPECT_LT(top[0], 50);
    EXPECT_GT(bottom[0], 180);
    EXPECT_LT(bottom[2], 50);
    EXPECT_TRUE(DecodeEmbeddedRawThumbnail(path, c.target, cost - 1, nullptr).empty()) << "one byte over budget";
  }
}

TEST(EmbeddedRawThumbnail, BitmapPreviewComesOutBlueGreenRed) {
  testing::TempDir dir;
  const std::string path = dir.File("bitmap_preview.dng");
  SyntheticDngOptions options;
  options.rawInSubIfd = true;
  options.previewWidth = 16;
  options.previewHeight = 12;
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 16; ++c) {
      options.previewRgb.insert(options.previewRgb.end(), {static_cast<std::uint8_t>(10 * c),
                                                           static_cast<std::uint8_t>(20 * r), 200});
    }
  }
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));

  // A bitmap is never reduced: the whole preview counts whatever the target.
  const std::uint64_t cost = EstimateEmbeddedRawThumbnailCost(path, 4, nullptr);
  EXPECT_EQ(cost, 16u * 12u * 3u + 16u * 12u * 9u + kFixedBytes);
  const cv::Mat thumb = DecodeEmbeddedRawThumbnail(path, 4, cost, nullptr);
  ASSERT_EQ(thumb.type(), CV_8UC3);
  ASSERT_EQ(thumb.size(), cv::Size(16, 12));
  EXPECT_EQ(thumb.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 0, 0));
  EXPECT_EQ(thumb.at<cv::Vec3b>(5, 7), cv::Vec3b(200, 100, 70));
  EXPECT_EQ(thumb.at<cv::Vec3b>(11, 15), cv::Vec3b(200, 220, 150));
  EXPECT_TRUE(DecodeEmbeddedRawThumbnail(path, 4, cost - 1, nullptr).empty());
}

TEST(EmbeddedRawThumbnail, ContextsAndFilesWithoutAUsableThumbnail) {
  testing::TempDir dir;
  std::vector<std::uint8_t> jpeg;
  const std::string withPreview = dir.File("preview.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(withPreview, WithJpegPreview(64, 48, &jpeg)));

  // A decode context wants the rendered original instead.
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  EXPECT_EQ(EstimateEmbeddedRawThumbnailCost(withPreview, 32, &context), 0u);
  EXPECT_TRUE(DecodeEmbeddedRawThumbnail(withPreview, 32, kThumbnailEstimateUnknown - 1, &context).empty());

  // Not a camera RAW, and a RAW name LibRaw cannot open.
  const std::string text = dir.File("notes.txt");
  std::ofstream(text) << "plain text, not an image";
  const std::string missing = dir.File("missing.dng");
  for (const std::string& path : {text, missing}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(EstimateEmbeddedRawThumbnailCost(path, 32, nullptr), kThumbnailEstimateUnknown);
    EXPECT_TRUE(DecodeEmbeddedRawThumbnail(path, 32, kThumbnailEstimateUnknown - 1, nullptr).empty());
  }

  // No embedded preview at all: the estimate falls back to the 64 x 48 raw
  // size and the file size (LibRaw's format of a missing thumbnail is JPEG,
  // so the decode is taken as halved for 32), but there is nothing to decode.
  const std::string bare = dir.File("bare.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(bare, SyntheticDngOptions{}));
  const std::uint64_t bareCost = EstimateEmbeddedRawThumbnailCost(bare, 32, nullptr);
  EXPECT_EQ(bareCost, testing::ReadFileBytes(bare).size() + 32u * 24u * 9u + kFixedBytes);
  EXPECT_TRUE(DecodeEmbeddedRawThumbnail(bare, 32, bareCost, nullptr).empty());
}

}  // namespace
}  // namespace vell

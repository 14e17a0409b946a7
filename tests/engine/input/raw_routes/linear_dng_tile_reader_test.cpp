#include "engine/input/raw_routes/linear_dng_tile_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;

TEST(LinearDngTileReader, TilesMatchTheWholeImageDecode) {
  const testing::TemporaryFolder scratch("vell-tile-reader");
  const auto& folder = scratch.path();
  const std::string path = (folder / "linear.dng").string();
  SyntheticDngOptions options;
  options.layout = testing::SyntheticLayout::kLinearRaw;
  options.width = 64;
  options.height = 48;
  options.tileWidth = 32;
  options.tileHeight = 16;
  options.blockEncoder = [](const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
    cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
    return testing::EncodeLosslessJpeg(image);
  };
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));

  LibRaw whole(0);
  ASSERT_EQ(whole.open_file(path.c_str()), LIBRAW_SUCCESS);
  DecodedRawImage decoded;
  DecodeFullBayer(decoded, whole, 0, 8, nullptr, nullptr, nullptr, false, nullptr, nullptr);
  ASSERT_FALSE(decoded.image.empty());

  LibRaw processor(0);
  ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
  std::unique_ptr<LinearDngTileReader> reader;
  EXPECT_FALSE(CreateLinearDngTileReader(reader, processor, nullptr));
  ASSERT_TRUE(CreateLinearDngTileReader(reader, processor, OpenLinearDngTiles(path, 64, 48)));
  ASSERT_EQ(reader->postOperations.size(), 1u);

  const cv::Rect rect(8, 16, 40, 24);
  cv::Mat full, half;
  std::string reason;
  ASSERT_TRUE(ReadLinearDngTile(*reader, rect, full, half, false, &reason)) << reason;
  EXPECT_LT(cv::norm(full, decoded.image(rect), cv::NORM_INF), 1e-5);

  half.create(12, 20, CV_32FC3);
  ASSERT_TRUE(ReadLinearDngTile(*reader, rect, full, half, true, &reason));
  const cv::Scalar a = cv::mean(half), b = cv::mean(decoded.image(rect));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-5);

  EXPECT_FALSE(ReadLinearDngTile(*reader, cv::Rect(60, 0, 8, 8), full, half, false, &reason));
  EXPECT_EQ(reason, "linear_dng_tile_bounds_invalid");
}

TEST(LinearDngTileReader, PostOperationsAndAllocatorCopies) {
  cv::Mat image(1, 1, CV_32FC3, cv::Scalar(1, 2, 3));
  PostOperation gains;
  gains.gains = {2, 1, 0.5};
  ApplyPostOperation(image, gains);
  EXPECT_EQ(image.at<cv::Vec3f>(0, 0), cv::Vec3f(2, 2, 1.5f));
  PostOperation matrix;
  matrix.gains = {1, 2, 1};
  matrix.matrix = {0, 0, 1, 0, 1, 0, 1, 0, 0};  // swaps red and blue after the gains
  matrix.applyMatrix = true;
  ApplyPostOperation(image, matrix);
  EXPECT_EQ(image.at<cv::Vec3f>(0, 0), cv::Vec3f(1.5f, 4, 2));

  cv::Mat source(2000, 3000, CV_32FC3, cv::Scalar(0.25, 0.5, 0.75));
  cv::Mat shared, copied;
  CopyWithAllocator(shared, source, nullptr);
  EXPECT_EQ(shared.data, source.data);
  CopyWithAllocator(copied, source, GetMmapMatAllocator());
  EXPECT_NE(copied.data, source.data);
  EXPECT_EQ(cv::norm(copied, source, cv::NORM_INF), 0.0);
  cv::Mat again;
  CopyWithAllocator(again, copied, GetMmapMatAllocator());
  EXPECT_EQ(again.data, copied.data);
}

}  // namespace
}  // namespace vell

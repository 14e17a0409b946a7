#include "engine/input/readers/lossless_jpeg_tile_decoder.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "tests/support/engine/lossless_jpeg_encoder.h"

namespace vell {
namespace {

using testing::EncodeLosslessJpeg;
using testing::LosslessJpegOptions;

// Random samples over the whole 16-bit range (so every difference category,
// including the 32768 one, occurs) with a smooth gradient in the last rows.
cv::Mat MakeTile(int rows, int cols, unsigned seed) {
  cv::Mat tile(rows, cols, CV_16UC3);
  cv::RNG rng(seed);
  rng.fill(tile, cv::RNG::UNIFORM, 0, 65536);
  for (int y = rows / 2; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      tile.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<std::uint16_t>(x * 97 + y), static_cast<std::uint16_t>(65535 - x),
                                           static_cast<std::uint16_t>(y * 131));
    }
  }
  tile.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 65535, 32768);
  return tile;
}

bool Decode(const std::vector<std::uint8_t>& bytes, cv::Mat& tile) {
  return DecodeLosslessJpegTile(std::span<const std::uint8_t>(bytes.data(), bytes.size()), tile);
}

TEST(LosslessJpegTileDecoder, EveryPredictorRoundTripsExactly) {
  const cv::Mat source = MakeTile(37, 53, 7);
  for (int predictor = 1; predictor <= 7; ++predictor) {
    LosslessJpegOptions options;
    options.predictor = predictor;
    const auto bytes = EncodeLosslessJpeg(source, options);
    cv::Mat decoded(source.size(), CV_16UC3, cv::Scalar::all(1));
    ASSERT_TRUE(Decode(bytes, decoded)) << "predictor " << predictor;
    EXPECT_EQ(cv::norm(source, decoded, cv::NORM_INF), 0.0) << "predictor " << predictor;
  }
}

TEST(LosslessJpegTileDecoder, RestartIntervalsOnRowBoundariesResetThePredictor) {
  const cv::Mat source = MakeTile(12, 16, 11);
  LosslessJpegOptions options;
  options.predictor = 6;
  options.restartInterval = 16 * 3;
  const auto bytes = EncodeLosslessJpeg(source, options);
  cv::Mat decoded(source.size(), CV_16UC3);
  ASSERT_TRUE(Decode(bytes, decoded));
  EXPECT_EQ(cv::norm(source, decoded, cv::NORM_INF), 0.0);

  // An interval that ends inside a row is not a form the decoder takes.
  options.restartInterval = 5;
  EXPECT_FALSE(Decode(EncodeLosslessJpeg(source, options), decoded));
}

TEST(LosslessJpegTileDecoder, RefusesEveryOtherStreamForm) {
  const cv::Mat source = MakeTile(8, 10, 3);
  struct Case {
    const char* name;
    LosslessJpegOptions options;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change) {
    LosslessJpegOptions options;
    change(options);
    cases.push_back({name, options});
  };
  add("point transform 1", [](LosslessJpegOptions& o) { o.pointTransform = 1; });
  add("precision 12", [](LosslessJpegOptions& o) { o.precision = 12; });
  add("precision 8", [](LosslessJpegOptions& o) { o.precision = 8; });
  add("2x1 sampling", [](LosslessJpegOptions& o) { o.samplingFactor = 0x21; });
  add("predictor 0", [](LosslessJpegOptions& o) { o.predictor = 0; });
  add("predictor 8", [](LosslessJpegOptions& o) { o.predictor = 8; });
  add("baseline frame", [](LosslessJpegOptions& o) { o.frameMarker = 0xc0; });
  add("extended frame", [](LosslessJpegOptions& o) { o.frameMarker = 0xc1; });
  add("differential lossless frame", [](LosslessJpegOptions& o) { o.frameMarker = 0xc7; });
  add("scan of two components", [](LosslessJpegOptions& o) { o.scanComponents = 2; });
  add("components out of order", [](LosslessJpegOptions& o) { o.reverseScanOrder = true; });
  add("no end marker", [](LosslessJpegOptions& o) { o.writeEndMarker = false; });
  for (const Case& c : cases) {
    cv::Mat decoded(source.size(), CV_16UC3);
    EXPECT_FALSE(Decode(EncodeLosslessJpeg(source, c.options), decoded)) << c.name;
  }

  // One component, even though otherwise well formed.
  cv::Mat grey(8, 10, CV_16UC1, cv::Scalar(1000));
  cv::Mat decoded(8, 10, CV_16UC3);
  EXPECT_FALSE(Decode(EncodeLosslessJpeg(grey), decoded));
}

TEST(LosslessJpegTileDecoder, RefusesTileSizeMismatchAndDamagedStreams) {
  const cv::Mat source = MakeTile(8, 10, 5);
  const auto bytes = EncodeLosslessJpeg(source);

  cv::Mat wrongSize(8, 11, CV_16UC3);
  EXPECT_FALSE(Decode(bytes, wrongSize));
  cv::Mat wrongType(8, 10, CV_16UC4);
  EXPECT_FALSE(Decode(bytes, wrongType));
  cv::Mat empty;
  EXPECT_FALSE(Decode(bytes, empty));

  cv::Mat decoded(8, 10, CV_16UC3);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, bytes.size() / 2, bytes.size() - 3}) {
    std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(Decode(truncated, decoded)) << "cut at " << cut;
  }
  // Extra entropy-coded bytes in front of the end marker.
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end() - 2);
  padded.insert(padded.end(), {0x12, 0x34, 0xff, 0xd9});
  EXPECT_FALSE(Decode(padded, decoded));
  // A second frame header.
  std::vector<std::uint8_t> twice = bytes;
  twice.insert(twice.begin() + 2, bytes.begin() + 2, bytes.begin() + 2 + 2 + 8 + 9);
  EXPECT_FALSE(Decode(twice, decoded));
}

}  // namespace
}  // namespace vell

#include "engine/input/readers/lossless_jpeg_tile_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <string>

#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/test_data_path.h"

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

std::vector<std::uint8_t> ReadTestData(const std::string& name) {
  std::ifstream in(vell::test::TestDataPath(name), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A well-formed 2 x 2 frame and scan around one hand-written DHT segment
// (class 0, table 0): `counts` holds the 16 code-length counts.
std::vector<std::uint8_t> StreamWithTable(const std::vector<std::uint8_t>& counts,
                                          const std::vector<std::uint8_t>& values) {
  std::vector<std::uint8_t> s;
  auto put = [&s](std::initializer_list<int> bytes) {
    for (int b : bytes) s.push_back(static_cast<std::uint8_t>(b));
  };
  put({0xff, 0xd8, 0xff, 0xc3, 0x00, 0x11, 16, 0, 2, 0, 2, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  const std::size_t dhtLength = 2 + 1 + 16 + values.size();
  put({0xff, 0xc4, static_cast<int>(dhtLength >> 8), static_cast<int>(dhtLength & 0xff), 0});
  for (std::uint8_t c : counts) s.push_back(c);
  for (std::uint8_t v : values) s.push_back(v);
  put({0xff, 0xda, 0x00, 0x0c, 3, 1, 0, 2, 0, 3, 0, 1, 0, 0});
  put({0x00, 0x0f});  // twelve 1-bit codes "0", then padding
  put({0xff, 0xd9});
  return s;
}

TEST(LosslessJpegTileDecoder, RefusesHuffmanTablesThatOverfillTheCodeSpace) {
  // The smallest fuzzed stream that used to write past the fast lookup
  // tables: a table with 93 codes of length 1.
  const auto fuzzed = ReadTestData("hostile/ljpeg_huffman_overflow.ljpg");
  ASSERT_EQ(fuzzed.size(), 382u);
  cv::Mat tile(8, 12, CV_16UC3);
  EXPECT_FALSE(Decode(fuzzed, tile));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> counts;
  };
  auto counts = [](std::initializer_list<std::pair<int, int>> entries) {
    std::vector<std::uint8_t> c(16, 0);
    for (const auto& [length, count] : entries) c[length - 1] = static_cast<std::uint8_t>(count);
    return c;
  };
  const Case overfilled[] = {
      {"three codes of length 1", counts({{1, 3}})},
      {"two of length 1 then one of length 2", counts({{1, 2}, {2, 1}})},
      {"two of length 7 then 255 of length 8", counts({{7, 2}, {8, 255}})},
      {"one of length 1, 129 of length 8", counts({{1, 1}, {8, 129}})},
      {"full at length 2, then one of length 16", counts({{1, 1}, {2, 2}, {16, 1}})},
  };
  for (const Case& c : overfilled) {
    std::size_t total = 0;
    for (std::uint8_t n : c.counts) total += n;
    std::vector<std::uint8_t> values(total);
    for (std::size_t i = 0; i < total; ++i) values[i] = static_cast<std::uint8_t>(i % 17);
    cv::Mat decoded(2, 2, CV_16UC3);
    EXPECT_FALSE(Decode(StreamWithTable(c.counts, values), decoded)) << c.name;
  }

  // A table that fills the code space exactly is fine: codes 0 and 1 of
  // length 1 for categories 0 and 1, every difference 0 (all-zero bits).
  cv::Mat decoded(2, 2, CV_16UC3);
  ASSERT_TRUE(Decode(StreamWithTable(counts({{1, 2}}), {0, 1}), decoded));
  EXPECT_EQ(decoded.at<cv::Vec3w>(1, 1), cv::Vec3w(32768, 32768, 32768));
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

// Hand-derived (Annex K.2): categories 0 and 1 seen 1000 times and once,
// with the reserved all-ones symbol seen once. Huffman joins the two rare
// symbols first: category 0 gets 1 bit, category 1 and the reserved symbol
// 2 bits each; dropping the reserved code leaves "0" and "10".
TEST(LosslessJpegEncoderTables, OptimalLengthsByHand) {
  std::array<std::uint64_t, 17> frequencies{};
  frequencies[0] = 1000;
  frequencies[1] = 1;
  const std::array<int, 17> lengths = testing::OptimalCategoryCodeLengths(frequencies);
  EXPECT_EQ(lengths[0], 1);
  EXPECT_EQ(lengths[1], 2);
  for (int c = 2; c <= 16; ++c) EXPECT_EQ(lengths[c], 0) << c;

  // Frequencies halving from category to category: Huffman gives category c
  // c + 1 bits and puts category 16 and the reserved symbol at 17 bits. The
  // 16-bit limit (Annex K.3) moves the two 17-bit codes up and one 15-bit
  // code down, leaving lengths 1 to 14 and four 16-bit codes; without the
  // reserved one, categories 14, 15 and 16 share three 16-bit codes.
  std::array<std::uint64_t, 17> halving{};
  for (int c = 0; c <= 16; ++c) halving[c] = std::uint64_t{1} << (20 - c);
  const std::array<int, 17> deep = testing::OptimalCategoryCodeLengths(halving);
  for (int c = 0; c <= 16; ++c) EXPECT_EQ(deep[c], c <= 13 ? c + 1 : 16) << c;
  // Kraft sum 1 - 2^-14 + 3 * 2^-16 = 1 - 2^-16: the all-ones code is free.
  double kraft = 0.0;
  for (int c = 0; c <= 16; ++c) kraft += std::ldexp(1.0, -deep[c]);
  EXPECT_DOUBLE_EQ(kraft, 1.0 - std::ldexp(1.0, -16));
}

// A tile whose differences fall in every category 0 to 16 (the 16-bit one
// included), with frequencies falling by half per category, so the fitted
// tables hold codes of every length from 1 to 16 and the slow path for 9- to
// 16-bit codes runs.
cv::Mat SkewedTile(int rows, int cols, unsigned seed) {
  cv::Mat tile(rows, cols, CV_16UC3);
  cv::RNG rng(seed);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        int category = 0;
        while (category < 16 && rng.uniform(0, 2) == 1) ++category;
        const int previous = x > 0 ? tile.at<cv::Vec3w>(y, x - 1)[c] : 32768;
        const int magnitude = category == 0 ? 0 : (1 << (category - 1)) + rng.uniform(0, 1 << (category - 1));
        tile.at<cv::Vec3w>(y, x)[c] = static_cast<std::uint16_t>((previous + magnitude) & 0xffff);
      }
    }
  }
  // The 16-bit category: jumps of exactly 32768 in every component.
  for (int y = 0; y < rows; y += 5) {
    const cv::Vec3w left = tile.at<cv::Vec3w>(y, 0);
    for (int c = 0; c < 3; ++c) tile.at<cv::Vec3w>(y, 1)[c] = static_cast<std::uint16_t>(left[c] ^ 0x8000);
  }
  return tile;
}

TEST(LosslessJpegTileDecoder, FittedTablesWithCodesOfEveryLengthRoundTrip) {
  const cv::Mat source = SkewedTile(64, 96, 5);
  for (int predictor = 1; predictor <= 7; ++predictor) {
    for (const int restart : {0, 96 * 8}) {
      SCOPED_TRACE(::testing::Message() << "predictor " << predictor << " restart " << restart);
      LosslessJpegOptions options;
      options.predictor = predictor;
      options.restartInterval = restart;
      const auto bytes = EncodeLosslessJpeg(source, options);
      cv::Mat decoded(source.size(), CV_16UC3, cv::Scalar::all(1));
      ASSERT_TRUE(Decode(bytes, decoded));
      EXPECT_EQ(cv::norm(source, decoded, cv::NORM_INF), 0.0);
    }
  }
  // The predictor-1 tables of this tile: read the first DHT's counts back.
  LosslessJpegOptions options;
  const auto bytes = EncodeLosslessJpeg(source, options);
  std::size_t dht = 0;
  while (dht + 1 < bytes.size() && !(bytes[dht] == 0xff && bytes[dht + 1] == 0xc4)) ++dht;
  ASSERT_LT(dht + 21, bytes.size());
  int longest = 0, shortest = 17;
  for (int length = 1; length <= 16; ++length) {
    if (bytes[dht + 4 + length] != 0) {
      longest = std::max(longest, length);
      shortest = std::min(shortest, length);
    }
  }
  EXPECT_LE(shortest, 2);
  EXPECT_GE(longest, 12) << "codes beyond the 8-bit fast table";
}

// Written by hand, bit by bit: a 2 x 1 tile, predictor 1, one table with
// "0" for category 0, "10" for category 2 and "110" for category 16.
//   pixel 0 (predicted 32768): 0 -> "0"; +2 -> "10" "10"; 32768 -> "110"
//   pixel 1 (predicted left):  -3 -> "10" "00"; 0 -> "0"; +2 -> "10" "10"
// 0 1010 110 1000 0 1010, padded with ones: 0x56 0x85 0x7f.
TEST(LosslessJpegTileDecoder, HandAssembledStreamDecodesToKnownValues) {
  const std::vector<std::uint8_t> stream = {
      0xff, 0xd8,                                                  // SOI
      0xff, 0xc3, 0x00, 0x11, 16, 0x00, 0x01, 0x00, 0x02, 3,       // SOF3: 16 bit, 1 x 2, 3 components
      1,    0x11, 0,    2,    0x11, 0,    3,    0x11, 0,           //
      0xff, 0xc4, 0x00, 0x16, 0x00,                                // DHT class 0 id 0
      1,    1,    1,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0,  // one code each of 1, 2, 3 bits
      0,    2,    16,                                            // categories
      0xff, 0xda, 0x00, 0x0c, 3,    1,    0x00, 2,    0x00, 3,    0x00, 1, 0, 0,  // SOS, predictor 1
      0x56, 0x85, 0x7f,                                            // the six differences
      0xff, 0xd9,                                                  // EOI
  };
  cv::Mat tile(1, 2, CV_16UC3, cv::Scalar::all(7));
  ASSERT_TRUE(Decode(stream, tile));
  EXPECT_EQ(tile.at<cv::Vec3w>(0, 0), cv::Vec3w(32768, 32770, 0));
  EXPECT_EQ(tile.at<cv::Vec3w>(0, 1), cv::Vec3w(32765, 32770, 2));
}

}  // namespace
}  // namespace vell

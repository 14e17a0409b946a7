#include "engine/input/quick_input_previews.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/technical_mono_native_decode.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

TEST(TechnicalMonoBuffer, EqualsTheHalfSizeSensorOrientedPathDecode) {
  testing::TempDir dir;
  const std::string path = dir.File("mono.dng");
  testing::SyntheticDngOptions options;
  options.layout = testing::SyntheticLayout::kLinearRawMono;
  options.width = 31;
  options.height = 26;
  options.orientation = 6;  // stays unturned: the technical identity is required
  options.blackLevels = {0.0};
  options.whiteLevel = 65535;
  for (int i = 0; i < options.width * options.height; ++i) {
    options.samples.push_back(static_cast<std::uint16_t>(i * 37 % 65536));
  }
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));
  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);

  const DecodedInputImage fromBuffer = DecodeTechnicalMonoBuffer(path, bytes.data(), bytes.size());
  InputDecodeReport report;
  const DecodedInputImage fromPath =
      DecodeTechnicalMonoNative(path, nullptr, 0, true, &report, nullptr, true, nullptr);
  ASSERT_EQ(fromPath.image.size(), cv::Size(16, 13)) << report.reason;
  ASSERT_EQ(fromBuffer.image.type(), CV_32FC1);
  ASSERT_EQ(fromBuffer.image.size(), fromPath.image.size());
  EXPECT_EQ(cv::norm(fromBuffer.image, fromPath.image, cv::NORM_INF), 0.0);
  EXPECT_EQ(fromBuffer.colorState, 0u);
  EXPECT_EQ(fromBuffer.sourceLayout, 0u);

  // A colour DNG is no technical monochrome capture.
  const std::string bayer = dir.File("bayer.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(bayer, testing::SyntheticDngOptions{}));
  const std::vector<std::uint8_t> bayerBytes = testing::ReadFileBytes(bayer);
  EXPECT_TRUE(DecodeTechnicalMonoBuffer(bayer, bayerBytes.data(), bayerBytes.size()).image.empty());
}

TEST(TechnicalMonoBuffer, NoDataGivesAnEmptyImage) {
  const std::uint8_t byte = 0;
  for (const auto& [data, size] : {std::pair<const std::uint8_t*, std::size_t>{nullptr, 100}, {&byte, 0}}) {
    const DecodedInputImage image = DecodeTechnicalMonoBuffer("mono.dng", data, size);
    EXPECT_TRUE(image.image.empty());
    EXPECT_EQ(image.colorState, 0u);
    EXPECT_EQ(image.sourceLayout, 0u);
  }
}

}  // namespace
}  // namespace vell

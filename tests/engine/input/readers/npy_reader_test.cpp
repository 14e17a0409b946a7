#include "engine/input/readers/npy_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <opencv2/core.hpp>

#include "engine/input/sources/regional_image_source.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;
using testing::WriteNpy;
using testing::WriteNpyRaw;

std::string Header(const std::string& descr, const std::string& fortran, const std::string& shape) {
  std::string h = "{'descr': '";
  h.append(descr).append("', 'fortran_order': ").append(fortran).append(", 'shape': ").append(shape).append(", }");
  h.push_back('\n');
  return h;
}

TEST(NpyReader, HeaderRulesTable) {
  TempDir dir;
  std::vector<std::uint8_t> data(128, 0);  // covers the largest case
  struct Case {
    const char* name;
    int major;
    std::string header;
    std::size_t bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"v1_rgb_f4", 1, Header("<f4", "False", "(2, 3, 3)"), 72, true},
      {"v2_rgb_f4", 2, Header("<f4", "False", "(2, 3, 3)"), 72, true},
      {"v3_refused", 3, Header("<f4", "False", "(2, 3, 3)"), 72, false},
      {"fortran_true", 1, Header("<f4", "True", "(2, 3, 3)"), 72, false},
      {"no_fortran_key", 1, "{'descr': '<f4', 'shape': (2, 3, 3), }\n", 72, false},
      {"big_endian", 1, Header(">f4", "False", "(2, 3, 3)"), 72, false},
      {"four_channels", 1, Header("<f4", "False", "(2, 3, 4)"), 96, false},
      {"one_dimension", 1, Header("<f4", "False", "(6,)"), 24, false},
      {"not_a_number", 1, Header("<f4", "False", "(2, x, 3)"), 72, false},
      {"one_byte_short", 1, Header("<f4", "False", "(2, 3, 3)"), 71, false},
      {"extra_bytes_ok", 1, Header("|u1", "False", "(2, 3, 3)"), 72, true},
      {"trailing_comma_two_dims", 1, Header("<u2", "False", "(2, 3,)"), 12, true},
      {"zero_dimension", 1, Header("<u2", "False", "(0, 3)"), 0, false},
      {"overflowing_dims", 1, Header("<f4", "False", "(2147483647, 2147483647, 3)"), 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".npy");
    ASSERT_TRUE(WriteNpyRaw(path, c.major, c.header, data.data(), c.bytes));
    std::ifstream in(path, std::ios::binary);
    const NpyHeader h = ParseNpyHeader(in);
    EXPECT_EQ(h.valid, c.valid);
    if (h.valid) {
      EXPECT_EQ(static_cast<std::uint64_t>(in.tellg()), h.dataOffset);
    }
  }
}

TEST(NpyReader, HeaderTextHelpers) {
  EXPECT_FALSE(IsNpyFortranOrder("{'fortran_order': False}"));
  EXPECT_TRUE(IsNpyFortranOrder("{'fortran_order': True}"));
  EXPECT_TRUE(IsNpyFortranOrder("{'descr': '<f4'}"));
  EXPECT_FALSE(IsNpyFortranOrder("{'fortran_order': 0}"));
  EXPECT_EQ(NpyHeaderStringValue("{'descr': '<u2', }", "descr").value_or("?"), "<u2");
  EXPECT_FALSE(NpyHeaderStringValue("{'shape': (1,)}", "descr"));
  auto shape = NpyHeaderShape("{'shape': ( 4 ,\t5, ), }");
  ASSERT_TRUE(shape);
  EXPECT_EQ(*shape, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_FALSE(NpyHeaderShape("{'shape': (4, -5)}"));
  EXPECT_FALSE(NpyHeaderShape("{'shape': (99999999999999999999999, 1)}"));
}

TEST(NpyReader, DecodeScalesIntegersAndKeepsFloats) {
  TempDir dir;
  cv::Mat u16(2, 2, CV_16UC3, cv::Scalar(65535, 0, 32768));
  cv::Mat u8(2, 2, CV_8UC1, cv::Scalar(255));
  cv::Mat f32(2, 2, CV_32FC3, cv::Scalar(1.5f, -0.25f, 0.5f));
  ASSERT_TRUE(WriteNpy(dir.File("a.npy"), u16));
  ASSERT_TRUE(WriteNpy(dir.File("b.npy"), u8));
  ASSERT_TRUE(WriteNpy(dir.File("c.npy"), f32, 2));
  DecodedImage a = DecodeNpyImage(dir.File("a.npy"));
  ASSERT_EQ(a.image.type(), CV_32FC3);
  EXPECT_EQ(a.domain, 1);
  EXPECT_EQ(a.image.at<cv::Vec3f>(0, 0)[0], 1.0f);
  EXPECT_EQ(a.image.at<cv::Vec3f>(0, 0)[1], 0.0f);
  DecodedImage b = DecodeNpyImage(dir.File("b.npy"));
  ASSERT_EQ(b.image.type(), CV_32FC1);
  EXPECT_EQ(b.domain, 0);
  EXPECT_EQ(b.image.at<float>(1, 1), 1.0f);
  DecodedImage c = DecodeNpyImage(dir.File("c.npy"));
  EXPECT_EQ(c.image.at<cv::Vec3f>(1, 0)[0], 1.5f);
  EXPECT_EQ(ReadNpyImage(dir.File("b.npy")), cv::Size(2, 2));
  EXPECT_EQ(ReadNpyImage(dir.File("missing.npy")), cv::Size());
  EXPECT_TRUE(DecodeNpyImage(dir.File("missing.npy")).image.empty());
}

TEST(NpyReader, SparseFileClaimingHugeArrayIsRefusedWithoutAllocating) {
  TempDir dir;
  const std::string path = dir.File("sparse.npy");
  // 20000 x 20000 x 3 floats = 4.8 GB claimed; the file is sparse.
  ASSERT_TRUE(WriteNpyRaw(path, 1, Header("<f4", "False", "(20000, 20000, 3)"), nullptr, 0));
  std::filesystem::resize_file(path, 128 + 20000ull * 20000 * 12);
  EXPECT_TRUE(DecodeNpyImage(path).image.empty());
  // 3000 x 3000 x 3 floats = 108 MB claimed, below the cap but sparse.
  ASSERT_TRUE(WriteNpyRaw(path, 1, Header("<f4", "False", "(3000, 3000, 3)"), nullptr, 0));
  std::filesystem::resize_file(path, 128 + 3000ull * 3000 * 12);
  EXPECT_TRUE(DecodeNpyImage(path).image.empty());
}

TEST(NpyRegional, OpensOnlyThreeChannelArraysAndReadsRectangles) {
  TempDir dir;
  cv::Mat gray(12, 18, CV_16UC1, cv::Scalar(1));
  ASSERT_TRUE(WriteNpy(dir.File("gray.npy"), gray));
  std::string reason;
  EXPECT_FALSE(OpenRegionalImageSource(dir.File("gray.npy"), &reason, nullptr, nullptr, false, false, false));
  EXPECT_EQ(reason, "npy_regional_descriptor_invalid");

  cv::Mat rgb(12, 18, CV_16UC3);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x)
      rgb.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<std::uint16_t>(x * 1000), static_cast<std::uint16_t>(y * 1000), 7);
  ASSERT_TRUE(WriteNpy(dir.File("rgb.npy"), rgb));
  auto source = OpenRegionalImageSource(dir.File("rgb.npy"), &reason, nullptr, nullptr, false, false, false);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(source->SourceSize(), cv::Size(18, 12));
  EXPECT_EQ(source->kind, 0);
  EXPECT_EQ(source->domain, 1);
  cv::Mat out;
  ASSERT_TRUE(source->ReadRegion(cv::Rect(3, 4, 5, 2), &out, &reason)) << reason;
  ASSERT_EQ(out.type(), CV_32FC3);
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 2)[0], 5000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 2)[1], 5000.0f / 65535.0f);
  ASSERT_TRUE(source->ReadRegion(cv::Rect(0, 10, 18, 2), &out, &reason));
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 17)[1], 11000.0f / 65535.0f);
  EXPECT_FALSE(source->ReadRegion(cv::Rect(1, 0, 18, 1), &out, &reason));
  EXPECT_EQ(reason, "npy_regional_bounds_invalid");
  EXPECT_FALSE(source->ReadRegion(cv::Rect(0, 0, 1, 1), nullptr, &reason));
  EXPECT_EQ(reason, "npy_regional_bounds_invalid");

  auto flat = std::shared_ptr<const FlatFieldCorrection>(reinterpret_cast<const FlatFieldCorrection*>(new int(0)),
                                                         [](const FlatFieldCorrection* p) {
                                                           delete reinterpret_cast<const int*>(p);
                                                         });
  EXPECT_FALSE(OpenRegionalImageSource(dir.File("rgb.npy"), &reason, flat, nullptr, false, false, false));
  EXPECT_EQ(reason, "npy_flat_field_unqualified");
  reason = "untouched";
  EXPECT_FALSE(OpenRegionalImageSource(dir.File("rgb.npy"), &reason, nullptr, nullptr, true, false, false));
  EXPECT_EQ(reason, "untouched");
}

TEST(NpyRegional, TruncatedFileFailsReadAndThreadsGetTheirOwnRows) {
  TempDir dir;
  cv::Mat rgb(64, 32, CV_32FC3);
  for (int y = 0; y < rgb.rows; ++y) rgb.row(y).setTo(cv::Scalar(y, y, y));
  const std::string path = dir.File("rows.npy");
  ASSERT_TRUE(WriteNpy(path, rgb));
  auto source = OpenRegionalImageSource(path, nullptr, nullptr, nullptr, false, false, false);
  ASSERT_TRUE(source);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int y = (t * 16 + i) % 64;
        cv::Mat out;
        std::string reason;
        if (!source->regionReader(cv::Rect(3, y, 4, 1), &out, &reason) || out.at<cv::Vec3f>(0, 0)[0] != y) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);

  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
  cv::Mat out;
  std::string reason;
  EXPECT_FALSE(source->ReadRegion(cv::Rect(0, 63, 32, 1), &out, &reason));
  EXPECT_EQ(reason, "npy_regional_read_failed");
}

}  // namespace
}  // namespace vell

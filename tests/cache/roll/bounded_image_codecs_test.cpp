#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/roll/analysis_array_cache.h"
#include "cache/roll/bounded_image_codecs.h"
#include "cache/roll/cache_file_writes.h"
#include "cache/roll/content_hashing.h"
#include "cache/roll/json_finite.h"
#include "cache/roll/npy_header.h"
#include "cache/roll/roll_cache_layout.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

class CodecTest : public ::testing::Test {
 protected:
  fs::path Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    cache_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  fs::path PutPng(const std::string& name, const cv::Mat& image) {
    std::vector<std::uint8_t> encoded;
    EXPECT_TRUE(cv::imencode(".png", image, encoded));
    return Put(name, encoded);
  }
  testing::TemporaryFolder folder_{"vell-roll-codecs"};
};

TEST_F(CodecTest, PngPixelLimitIsCheckedBeforeDecoding) {
  int admitted = 0;
  DecodeAdmissionHooks hooks;
  hooks.memoryAdmission = [&](std::uint64_t pixels, std::uint64_t) {
    ++admitted;
    return pixels == 4096u * 4096u;
  };
  cv::Mat out;
  std::string error;
  ASSERT_TRUE(LoadPngAsBgr8(PutPng("ok.png", cv::Mat(4096, 4096, CV_8UC3, cv::Scalar(1, 2, 3))), &out, &error, hooks))
      << error;
  EXPECT_EQ(out.size(), cv::Size(4096, 4096));
  EXPECT_EQ(admitted, 1);
  const cv::Mat too_big =
      DecodeBoundedCachePng(PutPng("big.png", cv::Mat(4096, 4097, CV_8UC3, cv::Scalar(0))), &error, "failed", hooks);
  EXPECT_TRUE(too_big.empty());
  EXPECT_EQ(error, "cache image dimensions exceed limit");
  EXPECT_EQ(admitted, 1);  // refused undecoded, before the hooks
}

TEST_F(CodecTest, PngSizeAndHeaderChecks) {
  std::string error;
  EXPECT_TRUE(DecodeBoundedCachePng(Put("empty.png", {}), &error, "failed").empty());
  EXPECT_EQ(error, "encoded cache image exceeds size limit");
  EXPECT_TRUE(DecodeBoundedCachePng(Put("short.png", std::vector<std::uint8_t>(20, 0x89)), &error, "failed").empty());
  EXPECT_EQ(error, "cache image dimensions exceed limit");
  EXPECT_TRUE(DecodeBoundedCachePng(folder_ / "missing.png", &error, "failed").empty());
  EXPECT_EQ(error, "failed");
  const fs::path huge = PutPng("huge.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)));
  ASSERT_EQ(::truncate(huge.c_str(), 67108865), 0);
  cv::Mat out;
  EXPECT_FALSE(LoadPngAsBgr8(huge, &out, &error));
  EXPECT_EQ(error, "PNG load failed");
  // A header whose IHDR says otherwise than the stream decodes is refused.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(3, 3, CV_8UC3, cv::Scalar(0)), bytes));
  int w = 0;
  int h = 0;
  EXPECT_TRUE(ParsePngHeaderExtent(bytes.data(), bytes.size(), &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_FALSE(ParsePngHeaderExtent(bytes.data(), 32, &w, &h));
  bytes[16] = 0x80;  // top bit of the width
  EXPECT_FALSE(ParsePngHeaderExtent(bytes.data(), bytes.size(), &w, &h));
}

TEST_F(CodecTest, PngHooksRefuseWithTheirOwnTexts) {
  const fs::path path = PutPng("a.png", cv::Mat(5, 7, CV_8UC3, cv::Scalar(0)));
  std::string error;
  DecodeAdmissionHooks extent;
  extent.extentCheck = [](cv::Size size) { return size == cv::Size(5, 7); };
  EXPECT_TRUE(DecodeBoundedCachePng(path, &error, "failed", extent).empty());
  EXPECT_EQ(error, "PNG extent does not match requested artifact");
  DecodeAdmissionHooks memory;
  std::uint64_t asked_bytes = 0;
  memory.memoryAdmission = [&](std::uint64_t pixels, std::uint64_t bytes) {
    asked_bytes = bytes;
    return pixels < 35;
  };
  EXPECT_TRUE(DecodeBoundedCachePng(path, &error, "failed", memory).empty());
  EXPECT_EQ(error, "PNG decode admission unavailable");
  EXPECT_EQ(asked_bytes, fs::file_size(path));
}

TEST_F(CodecTest, SixteenBitGreyDecodesToEightBitColourInBothOrders) {
  cv::Mat grey(2, 3, CV_16UC1, cv::Scalar(0x8000));
  const fs::path path = PutPng("grey16.png", grey);
  cv::Mat bgr;
  std::string error;
  ASSERT_TRUE(LoadPngAsBgr8(path, &bgr, &error)) << error;
  EXPECT_EQ(bgr.type(), CV_8UC3);
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128));
  cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));  // B, G, R
  cv::Mat rgb;
  ASSERT_TRUE(LoadPngAsRgb8(PutPng("c.png", colour), &rgb, &error));
  EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
  EXPECT_FALSE(LoadPngAsRgb8(path, nullptr, &error));
  EXPECT_EQ(error, "null output");
}

TEST_F(CodecTest, PngWritersSwapChannelsOnlyForRgb) {
  cv::Mat rgb(1, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  std::string error;
  ASSERT_TRUE(WritePngFromRgb8(folder_ / "r.png", rgb, &error)) << error;
  const cv::Mat raw = cv::imread((folder_ / "r.png").string(), cv::IMREAD_COLOR);
  EXPECT_EQ(raw.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
  ASSERT_TRUE(WritePngFromBgr8(folder_ / "b.png", rgb, &error));
  EXPECT_EQ(cv::imread((folder_ / "b.png").string(), cv::IMREAD_COLOR).at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_FALSE(WritePngFromRgb8(folder_ / "x.png", cv::Mat(1, 1, CV_8UC1), &error));
  EXPECT_EQ(error, "invalid RGB8 mat");
  EXPECT_FALSE(WritePngFromBgr8(folder_ / "x.png", cv::Mat(), &error));
  EXPECT_EQ(error, "invalid BGR8 mat");
}

TEST_F(CodecTest, PreparedNpyWriteSharesPixelsAndGivesTheAnalysisLayout) {
  cv::Mat image(3, 5, CV_32FC3, cv::Scalar(0.5, -1.0, 2.0));
  CacheImageWrite write;
  std::string error;
  const fs::path target = RollCacheAnalysisDir(folder_ / "r") / "x.npy";
  ASSERT_TRUE(PrepareNpyImageWrite(target, image, &write, &error)) << error;
  EXPECT_EQ(write.image.data, image.data);
  EXPECT_EQ(write.bytes.size(), 80u);
  ASSERT_TRUE(WriteCacheBatch({write}, &error)) << error;
  ASSERT_TRUE(WriteAnalysisNpy(folder_ / "r", "y.npy", image, &error));
  EXPECT_EQ(cache_test::ReadFile(target), cache_test::ReadFile(RollCacheAnalysisDir(folder_ / "r") / "y.npy"));
  cv::Mat back;
  ASSERT_TRUE(ReadBoundedNpyArtifact(target, &back, &error)) << error;
  EXPECT_TRUE(Same(back, image));
  EXPECT_FALSE(PrepareNpyImageWrite(target, cv::Mat(2, 2, CV_8UC3), &write, &error));
  EXPECT_EQ(error, "invalid analysis mat");
}

TEST_F(CodecTest, BoundedNpyReaderAsksItsHooksBeforeAllocating) {
  cv::Mat image(4, 6, CV_32FC3, cv::Scalar(1, 2, 3));
  const fs::path path = folder_ / "a.npy";
  std::string error;
  CacheImageWrite write;
  ASSERT_TRUE(PrepareNpyImageWrite(path, image, &write));
  ASSERT_TRUE(WriteCacheBatch({write}));
  int admissions = 0;
  cv::Mat out;
  EXPECT_FALSE(ReadBoundedNpyArtifact(
      path, &out, &error, [&](std::uint64_t) { return ++admissions > 0; }, [](cv::Size s) { return s.width == 4; }));
  EXPECT_EQ(error, "npy extent does not match requested artifact");
  EXPECT_EQ(admissions, 0);
  std::uint64_t asked = 0;
  EXPECT_FALSE(ReadBoundedNpyArtifact(path, &out, &error, [&](std::uint64_t bytes) {
    asked = bytes;
    return false;
  }));
  EXPECT_EQ(error, "npy pixel admission unavailable");
  EXPECT_EQ(asked, 4u * 6u * 12u);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ReadBoundedNpyArtifact(folder_ / "missing.npy", &out, &error));
  EXPECT_EQ(error, "open failed");
  cache_test::WriteFile(folder_ / "tiny.npy", "123");
  EXPECT_FALSE(ReadBoundedNpyArtifact(folder_ / "tiny.npy", &out, &error));
  EXPECT_EQ(error, "npy file too large");
  const std::string f8 = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 2, 3), }";
  cache_test::WriteFile(folder_ / "f8.npy", BuildNpyPreamble(f8.size()) + f8);
  EXPECT_FALSE(ReadBoundedNpyArtifact(folder_ / "f8.npy", &out, &error));
  EXPECT_EQ(error, "analysis npy dtype mismatch");
}

cv::Mat Band(int first, int rows, int cols) {
  cv::Mat band(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) band.at<cv::Vec3f>(y, x) = {float(first + y), float(x), 0.25f};
  }
  return band;
}

TEST_F(CodecTest, LinearArtifactDigestIsTheFileSha256) {
  const fs::path target = folder_ / "stitch" / "linear.npy";
  fs::create_directories(target.parent_path());
  std::string digest;
  std::string error;
  std::vector<int> firsts;
  const LinearArtifactBandProducer producer = [&](int first, int rows, cv::Mat* band, std::string*) {
    firsts.push_back(first);
    *band = Band(first, rows, 7);
    return true;
  };
  ASSERT_TRUE(WriteLinearArtifactNpy(target, cv::Size(7, 200), producer, {}, &digest, &error)) << error;
  EXPECT_EQ(firsts, (std::vector<int>{0, 96, 192}));
  std::string file_sha;
  ASSERT_TRUE(HashSourceSha256(target, &file_sha));
  EXPECT_EQ(digest, file_sha);
  cv::Mat back;
  ASSERT_TRUE(ReadBoundedNpyArtifact(target, &back, &error));
  EXPECT_EQ(back.at<cv::Vec3f>(199, 6), cv::Vec3f(199, 6, 0.25f));

  const LinearArtifactBandProducer wide = [](int first, int rows, cv::Mat* band, std::string*) {
    *band = Band(first, rows, 32768);
    return true;
  };
  EXPECT_TRUE(WriteLinearArtifactNpy(folder_ / "wide.npy", cv::Size(32768, 1), wide, {}, &digest, &error)) << error;
  EXPECT_FALSE(WriteLinearArtifactNpy(folder_ / "x.npy", cv::Size(32769, 1), wide, {}, &digest, &error));
  EXPECT_EQ(error, "invalid linear artifact dimensions");
  EXPECT_FALSE(WriteLinearArtifactNpy(folder_ / "x.npy", cv::Size(2, 2), wide, {}, nullptr, &error));
  EXPECT_EQ(error, "invalid linear artifact dimensions");
}

TEST_F(CodecTest, LinearArtifactFailuresLeaveTheTargetAsItWas) {
  const fs::path target = folder_ / "linear.npy";
  cache_test::WriteFile(target, "previous");
  std::string digest = "none";
  std::string error;
  const LinearArtifactBandProducer short_band = [](int first, int rows, cv::Mat* band, std::string*) {
    *band = Band(first, rows == 96 ? 95 : rows, 3);
    return true;
  };
  EXPECT_FALSE(WriteLinearArtifactNpy(target, cv::Size(3, 100), short_band, {}, &digest, &error));
  EXPECT_EQ(error, "invalid linear artifact band");
  EXPECT_EQ(cache_test::ReadFile(target), "previous");
  const LinearArtifactBandProducer fine = [](int first, int rows, cv::Mat* band, std::string*) {
    *band = Band(first, rows, 3);
    return true;
  };
  error = "kept";
  EXPECT_FALSE(WriteLinearArtifactNpy(
      folder_ / "new.npy", cv::Size(3, 10), fine, [] { return false; }, &digest, &error));
  EXPECT_EQ(error, "kept");
  EXPECT_EQ(digest, "none");
  EXPECT_FALSE(fs::exists(folder_ / "new.npy"));
  const LinearArtifactBandProducer gives_up = [](int, int, cv::Mat*, std::string* text) {
    *text = "source vanished";
    return false;
  };
  EXPECT_FALSE(WriteLinearArtifactNpy(target, cv::Size(3, 10), gives_up, {}, &digest, &error));
  EXPECT_EQ(error, "source vanished");
  EXPECT_EQ(cache_test::ReadFile(target), "previous");
}

TEST(JsonFinite, AcceptsFiniteNumbersAtAnyDepthAndEveryString) {
  const QJsonObject nested{{"a", QJsonArray{QJsonObject{{"b", 1.5}}, 2, "inf"}}, {"s", "NaN"}, {"n", QJsonValue()}};
  EXPECT_TRUE(IsJsonFinite(nested));
  const QJsonObject bad{{"a", QJsonArray{QJsonObject{{"b", std::numeric_limits<double>::infinity()}}}}};
  EXPECT_FALSE(IsJsonFinite(bad));
  EXPECT_FALSE(IsJsonFinite(QJsonValue(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(IsJsonFinite(QJsonValue(true)));
}

}  // namespace
}  // namespace vell

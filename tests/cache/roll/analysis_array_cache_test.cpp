#include <gtest/gtest.h>

#include <unistd.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>

#include "cache/roll/analysis_array_cache.h"
#include "cache/roll/npy_header.h"
#include "cache/roll/roll_cache_layout.h"
#include "foundation/hashing/key_digest.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

cv::Mat Ramp(int rows, int cols, float offset = 0.0f) {
  cv::Mat image(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) image.at<cv::Vec3f>(y, x) = {offset + x * 0.5f, y * -0.25f, 1e-3f * (x + y)};
  }
  return image;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

class AnalysisArrayTest : public ::testing::Test {
 protected:
  fs::path Roll(const std::string& name = "r") const { return folder_ / name; }
  fs::path File(const std::string& name, const std::string& roll = "r") const {
    return RollCacheAnalysisDir(Roll(roll)) / name;
  }
  // Writes a raw file and reads it back through the reader.
  std::string ReadRaw(const std::string& bytes) {
    cache_test::WriteFile(File("raw.npy"), bytes);
    cv::Mat out(2, 2, CV_8UC1);
    std::string error;
    EXPECT_FALSE(ReadAnalysisNpy(Roll(), "raw.npy", &out, &error));
    EXPECT_TRUE(out.empty());
    return error;
  }
  testing::TemporaryFolder folder_{"vell-roll-analysis"};
};

TEST_F(AnalysisArrayTest, FileNameIsTheKeyDigestOfTheVersionedKey) {
  EXPECT_EQ(AnalysisNpyFileName("k"), KeyDigestHex("kestrine.analysis.npy.v2|k") + ".npy");
  EXPECT_TRUE(IsValidAnalysisFileName("0123.npy"));
  for (const char* name : {"", "a.NPY", "a/b.npy", ".npy", "a.npy/", "a.png"}) {
    EXPECT_FALSE(IsValidAnalysisFileName(name)) << name;
  }
}

TEST_F(AnalysisArrayTest, A480By640ImageHasA70ByteHeaderAndItsPayloadAtByte80) {
  const std::string header = BuildNpyHeaderText(480, 640);
  EXPECT_EQ(header, "{'descr': '<f4', 'fortran_order': False, 'shape': (480, 640, 3), }   \n");
  EXPECT_EQ(header.size(), 70u);
  const cv::Mat image = Ramp(480, 640);
  std::string error;
  ASSERT_TRUE(WriteAnalysisNpy(Roll(), "a.npy", image, &error)) << error;
  const std::string bytes = cache_test::ReadFile(File("a.npy"));
  ASSERT_EQ(bytes.size(), 80u + 3'686'400u);
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x93NUMPY\x01\x00\x46\x00", 10));
  EXPECT_EQ(bytes.substr(10, 70), header);
  EXPECT_EQ(bytes.compare(80, 12, reinterpret_cast<const char*>(image.data), 12), 0);
  cv::Mat back;
  ASSERT_TRUE(ReadAnalysisNpy(Roll(), "a.npy", &back, &error)) << error;
  EXPECT_TRUE(Same(back, image));
  // The cancellable read gives the same image.
  int asked = 0;
  ASSERT_TRUE(ReadAnalysisNpy(Roll(), "a.npy", &back, &error, [&] { return ++asked < 0; }));
  EXPECT_TRUE(Same(back, image));
  EXPECT_EQ(asked, 1 + 15);  // before anything, then before each of the 15 chunks of 256 KiB
}

TEST_F(AnalysisArrayTest, HeaderParseTable) {
  struct Case {
    const char* label;
    std::string header;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"written", BuildNpyHeaderText(3, 4), nullptr},
      {"double_quotes_lower_false", R"({"descr": "<f4", "fortran_order": false, "shape": (3, 4, 3)})", nullptr},
      {"fortran_true", "{'descr': '<f4', 'fortran_order': True, 'shape': (3, 4, 3), }",
       "analysis npy fortran order unsupported"},
      {"float64", "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4, 3), }", "analysis npy dtype mismatch"},
      {"no_shape", "{'descr': '<f4', 'fortran_order': False, }", "analysis npy shape missing"},
      {"shape_without_tuple", "{'descr': '<f4', 'fortran_order': False, 'shape': 3}", "analysis npy shape invalid"},
      {"zero_rows", "{'descr': '<f4', 'fortran_order': False, 'shape': (0, 640, 3), }", "analysis npy shape mismatch"},
      {"two_dimensional", "{'descr': '<f4', 'fortran_order': False, 'shape': (480, 640), }",
       "analysis npy shape parse failed"},
      {"four_dimensional", "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3, 4, 3), }",
       "analysis npy shape mismatch"},
      {"overflow", "{'descr': '<f4', 'fortran_order': False, 'shape': (4294967296, 3, 3), }",
       "analysis npy shape parse failed"},
      {"large_passes_parse", "{'descr': '<f4', 'fortran_order': False, 'shape': (5000, 10, 3), }", nullptr},
  };
  for (const Case& c : cases) {
    int rows = 0;
    int cols = 0;
    std::string error;
    const bool ok = ParseNpyHeaderText(c.header, &rows, &cols, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.label << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.label;
      EXPECT_EQ(error, c.error) << c.label;
    }
  }
}

TEST_F(AnalysisArrayTest, FileCheckTable) {
  const cv::Mat image = Ramp(3, 4);
  ASSERT_TRUE(WriteAnalysisNpy(Roll(), "good.npy", image));
  const std::string good = cache_test::ReadFile(File("good.npy"));
  const std::string preamble_5000 =
      BuildNpyPreamble(BuildNpyHeaderText(5000, 10).size()) + BuildNpyHeaderText(5000, 10);
  EXPECT_EQ(ReadRaw(good.substr(0, good.size() - 1)), "analysis npy payload too large");
  EXPECT_EQ(ReadRaw(good + "x"), "analysis npy payload too large");
  EXPECT_EQ(ReadRaw(good.substr(0, 9)), "analysis npy file too large");
  EXPECT_EQ(ReadRaw("\x93NUMPX" + good.substr(6)), "analysis npy header invalid");
  EXPECT_EQ(ReadRaw(good.substr(0, 6) + "\x02" + good.substr(7)), "analysis npy header invalid");
  EXPECT_EQ(ReadRaw(good.substr(0, 8) + std::string(2, '\0') + good.substr(10)), "analysis npy header empty");
  EXPECT_EQ(ReadRaw(good.substr(0, 8) + "\xff\x7f" + "{'descr'"), "analysis npy header truncated");
  EXPECT_EQ(ReadRaw(preamble_5000 + std::string(100, '\0')), "analysis npy dimensions exceed limit");
  cv::Mat out;
  std::string error;
  EXPECT_FALSE(ReadAnalysisNpy(Roll(), "missing.npy", &out, &error));
  EXPECT_EQ(error, "analysis cache not found");
  EXPECT_FALSE(ReadAnalysisNpy(Roll(), "../x.npy", &out, &error));
  EXPECT_EQ(error, "invalid analysis filename");
  EXPECT_FALSE(ReadAnalysisNpy(Roll(), "good.npy", nullptr, &error));
  EXPECT_EQ(error, "null analysis output");
  fs::create_directories(File("dir.npy"));
  EXPECT_FALSE(ReadAnalysisNpy(Roll(), "dir.npy", &out, &error));
  EXPECT_EQ(error, "analysis cache open failed");
  // Cancellation is silent.
  error = "kept";
  EXPECT_FALSE(ReadAnalysisNpy(Roll(), "good.npy", &out, &error, [] { return true; }));
  EXPECT_EQ(error, "kept");
  EXPECT_FALSE(WriteAnalysisNpy(Roll(), "c.npy", image, &error, [] { return true; }));
  EXPECT_EQ(error, "kept");
}

TEST_F(AnalysisArrayTest, WriterRefusals) {
  std::string error;
  EXPECT_FALSE(WriteAnalysisNpy(Roll(), "a.png", Ramp(2, 2), &error));
  EXPECT_EQ(error, "invalid analysis filename");
  EXPECT_FALSE(WriteAnalysisNpy(Roll(), "a.npy", cv::Mat(2, 2, CV_32FC1), &error));
  EXPECT_EQ(error, "invalid analysis mat");
  EXPECT_FALSE(WriteAnalysisNpy(Roll(), "a.npy", cv::Mat(), &error));
  EXPECT_EQ(error, "invalid analysis mat");
  // A window of a larger image is written row by row.
  const cv::Mat big = Ramp(6, 7);
  ASSERT_TRUE(WriteAnalysisNpy(Roll(), "w.npy", big(cv::Rect(1, 2, 4, 3)), &error));
  cv::Mat back;
  ASSERT_TRUE(ReadAnalysisNpy(Roll(), "w.npy", &back, &error));
  EXPECT_TRUE(Same(back, big(cv::Rect(1, 2, 4, 3)).clone()));
}

TEST_F(AnalysisArrayTest, CopyCountsEveryKeyOnce) {
  const cv::Mat image = Ramp(4, 5);
  ASSERT_TRUE(WriteAnalysisNpy(Roll("src"), AnalysisNpyFileName("fresh"), image));
  ASSERT_TRUE(WriteAnalysisNpy(Roll("src"), AnalysisNpyFileName("present"), image));
  ASSERT_TRUE(WriteAnalysisNpy(Roll("dst"), AnalysisNpyFileName("present"), Ramp(4, 5, 9.0f)));
  ASSERT_TRUE(WriteAnalysisNpy(Roll("src"), AnalysisNpyFileName("damaged_target"), image));
  cache_test::WriteFile(File(AnalysisNpyFileName("damaged_target"), "dst"), "junk");
  cache_test::WriteFile(File(AnalysisNpyFileName("damaged_source"), "src"), "junk");

  const AnalysisCopyResult result =
      CopyAnalysisArrays(Roll("src"), Roll("dst"), {"fresh", "present", "absent", "damaged_source", "damaged_target"});
  EXPECT_EQ(result.copied, 2u);
  EXPECT_EQ(result.reused, 1u);
  EXPECT_EQ(result.missing, 1u);
  EXPECT_EQ(result.invalid, 1u);
  EXPECT_EQ(result.writeFailed, 0u);
  EXPECT_FALSE(result.canceled);
  cv::Mat back;
  ASSERT_TRUE(ReadAnalysisNpy(Roll("dst"), AnalysisNpyFileName("damaged_target"), &back));
  EXPECT_TRUE(Same(back, image));
  ASSERT_TRUE(ReadAnalysisNpy(Roll("dst"), AnalysisNpyFileName("present"), &back));
  EXPECT_TRUE(Same(back, Ramp(4, 5, 9.0f)));  // reused, not overwritten

  EXPECT_EQ(CopyAnalysisArrays(Roll("src"), Roll("dst"), {}).copied, 0u);
  int asked = 0;
  const AnalysisCopyResult stopped =
      CopyAnalysisArrays(Roll("src"), Roll("dst2"), {"fresh", "present"}, [&] { return ++asked > 1; });
  EXPECT_TRUE(stopped.canceled);
  EXPECT_EQ(stopped.copied, 0u);
}

}  // namespace
}  // namespace vell

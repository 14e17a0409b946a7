#include "engine/input/raw/camera_raw_recognition.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

TEST(CameraRawRecognition, ExtensionTable) {
  const std::pair<const char*, bool> cases[] = {
      {"IMG_0001.CR2", true}, {"a.cr2", true},   {"a.NeFx", true},   {"a.nefxx", false}, {"a.ne", false},
      {"a.3fr", true},        {"a.x3f", true},   {"a.fff", true},    {"a.tif", false},   {"a.jpg", false},
      {"/p.dng/x", false},    {".dng", false},   {"noext", false},   {"a.", false},      {"dir/b.RW2", true},
  };
  for (const auto& [path, raw] : cases) EXPECT_EQ(HasRawFileExtension(path), raw) << path;
  EXPECT_TRUE(HasTiffFamilyExtension("scan.FFF"));
  EXPECT_TRUE(HasTiffFamilyExtension("scan.tiff"));
  EXPECT_FALSE(HasTiffFamilyExtension("scan.dng"));
}

class CameraRawContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    std::string error;
    ASSERT_TRUE(testing::WriteSyntheticDng(Path("capture.dng"), testing::SyntheticDngOptions{}, &error)) << error;
    dng_ = testing::ReadFileBytes(Path("capture.dng"));
    // An ordinary RGB TIFF.
    cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    ASSERT_TRUE(testing::WriteTiff(Path("scan.tif"), rgb));
    tiff_ = testing::ReadFileBytes(Path("scan.tif"));
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  testing::TemporaryFolder scratch_{"vell-recog"};

  std::filesystem::path dir_;
  std::vector<std::uint8_t> dng_;
  std::vector<std::uint8_t> tiff_;
};

TEST_F(CameraRawContentTest, ContentDecidesForAmbiguousNames) {
  EXPECT_TRUE(IsCameraRawFile(Path("missing.CR2")));  // listed extension: not opened
  testing::WriteFileBytes(Path("raw.bin"), dng_);
  EXPECT_TRUE(IsCameraRawFile(Path("raw.bin")));
  testing::WriteFileBytes(Path("raw.fff"), dng_);
  EXPECT_TRUE(IsCameraRawFile(Path("raw.fff")));
  testing::WriteFileBytes(Path("scan.fff"), tiff_);
  EXPECT_FALSE(IsCameraRawFile(Path("scan.fff")));
  EXPECT_FALSE(IsCameraRawFile(Path("scan.tif")));
  testing::WriteFileBytes(Path("empty.bin"), {});
  EXPECT_FALSE(IsCameraRawFile(Path("empty.bin")));
  testing::WriteFileBytes(Path(".dng"), dng_);
  EXPECT_TRUE(IsCameraRawFile(Path(".dng")));  // no extension: decided by content
}

TEST_F(CameraRawContentTest, BufferWinsOverTheFileForAmbiguousNames) {
  const auto* dng = reinterpret_cast<const char*>(dng_.data());
  const auto* tiff = reinterpret_cast<const char*>(tiff_.data());
  // The file on disk is a TIFF, the buffer a RAW: the buffer decides.
  EXPECT_TRUE(IsCameraRawFile(Path("scan.tif"), dng, dng_.size()));
  testing::WriteFileBytes(Path("raw.fff"), dng_);
  EXPECT_FALSE(IsCameraRawFile(Path("raw.fff"), tiff, tiff_.size()));
  // A listed extension other than ".fff" never looks at the buffer.
  EXPECT_TRUE(IsCameraRawFile(Path("x.nef"), tiff, tiff_.size()));
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <unistd.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>

#include "cache/roll/cache_file_writes.h"
#include "cache/roll/roll_cache_layout.h"
#include "cache/roll/thumbnail_files.h"
#include "foundation/hashing/key_digest.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(ThumbnailNames, FileNamesAreKeyDigests) {
  EXPECT_EQ(ThumbnailFileName(""), "14650fb0739d0383.png");
  EXPECT_EQ(ThumbnailFileName("abc"), "e16801510db89efd.png");
}

TEST(ThumbnailNames, ValidityTable) {
  struct Case {
    const char* name;
    const char* error;  // null: valid
  };
  const Case cases[] = {{"0123456789abcdef.png", nullptr},           {"", "empty thumbnail filename"},
                        {"a.PNG", "invalid thumbnail filename"},     {".png", "invalid thumbnail filename"},
                        {"dir/a.png", "invalid thumbnail filename"}, {"a.png/", "invalid thumbnail filename"},
                        {"a.jpg", "invalid thumbnail filename"}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(IsValidThumbnailFileName(c.name, &error), c.error == nullptr) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(ThumbnailNames, OriginalThumbnailKey) {
  FileStatSignature stamp;
  stamp.ok = true;
  stamp.size = 10;
  stamp.mtime = -5;
  stamp.partialHash = 0xab;
  const std::string plain = OriginalThumbnailKeyText("/rolls/a.dng", stamp, 512, "");
  EXPECT_EQ(plain, "kestrine.origthumb.png.v6|/rolls/a.dng|sz10|mt-5|ph00000000000000ab|e512");
  const std::string tagged = OriginalThumbnailKeyText("/rolls/a.dng", stamp, 512, "raw:v3");
  EXPECT_EQ(tagged, plain + "|input=raw:v3|original_display=linear_reduced_v1");
  EXPECT_EQ(BuildOriginalThumbnailKey("/rolls/a.dng", stamp, 512, ""), KeyDigestHex(plain) + ".png");
  EXPECT_NE(BuildOriginalThumbnailKey("/rolls/a.dng", stamp, 256, ""),
            BuildOriginalThumbnailKey("/rolls/a.dng", stamp, 512, ""));
}

TEST(ThumbnailNames, NormalizeSourcePath) {
  testing::TemporaryFolder folder("vell-roll-normalize");
  fs::create_directories(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "link");
  const fs::path real = fs::canonical(folder / "real");
  EXPECT_EQ(NormalizeSourcePath(folder / "link" / "a.tif"), (real / "a.tif").native());
  EXPECT_EQ(NormalizeSourcePath(folder / "real" / ".." / "real" / "b.tif"), (real / "b.tif").native());
  EXPECT_EQ(NormalizeSourcePath(""), "");
  const fs::path before = fs::current_path();
  fs::current_path(real);
  EXPECT_EQ(NormalizeSourcePath("c.tif"), (real / "c.tif").native());
  fs::current_path(before);
}

TEST(ThumbnailFiles, RoundTripInBothChannelOrders) {
  testing::TemporaryFolder folder("vell-roll-thumbs");
  const fs::path roll = folder / "r";
  cv::Mat rgb(3, 4, CV_8UC3);
  for (int i = 0; i < 36; ++i) rgb.data[i] = static_cast<unsigned char>(i * 7);
  CacheImageWrite processed;
  CacheImageWrite original;
  std::string error;
  ASSERT_TRUE(PrepareThumbnailPngWrite(roll, "a.png", rgb, &processed, &error)) << error;
  EXPECT_EQ(processed.path, RollCacheThumbsDir(roll) / "a.png");
  ASSERT_TRUE(PrepareOriginalThumbnailWrite(roll, "a.png", rgb, &original, &error)) << error;
  EXPECT_EQ(original.path, RollCacheOriginalThumbsDir(roll) / "a.png");
  ASSERT_TRUE(WriteCacheBatch({processed, original}, &error)) << error;
  cv::Mat back;
  ASSERT_TRUE(LoadThumbnailPng(roll, "a.png", &back, &error)) << error;
  EXPECT_EQ(cv::norm(back, rgb, cv::NORM_INF), 0.0);
  ASSERT_TRUE(LoadOriginalThumbnailPng(roll, "a.png", &back, &error)) << error;
  EXPECT_EQ(cv::norm(back, rgb, cv::NORM_INF), 0.0);

  EXPECT_FALSE(LoadThumbnailPng(roll, "missing.png", &back, &error));
  EXPECT_EQ(error, "load thumbnail PNG failed");
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(LoadOriginalThumbnailPng(roll, "missing.png", &back, &error));
  EXPECT_EQ(error, "load orig thumb PNG failed");
  EXPECT_FALSE(LoadThumbnailPng(roll, "a.png", nullptr, &error));
  EXPECT_EQ(error, "null thumbnail output");
  EXPECT_FALSE(LoadOriginalThumbnailPng(roll, "a.png", nullptr, &error));
  EXPECT_EQ(error, "null orig thumb output");
  EXPECT_FALSE(PrepareThumbnailPngWrite(roll, "a.png", cv::Mat(2, 2, CV_8UC1), &processed, &error));
  EXPECT_EQ(error, "invalid RGB8 thumbnail");
  EXPECT_FALSE(PrepareOriginalThumbnailWrite(roll, "a.png", cv::Mat(), &original, &error));
  EXPECT_EQ(error, "invalid bgr8 mat for orig thumb");
  EXPECT_FALSE(PrepareOriginalThumbnailWrite(roll, "a.png", rgb, nullptr, &error));
  EXPECT_EQ(error, "null encoded Original output");
  EXPECT_FALSE(PrepareThumbnailPngWrite(roll, "../a.png", rgb, &processed, &error));
  EXPECT_EQ(error, "invalid thumbnail filename");
}

}  // namespace
}  // namespace vell

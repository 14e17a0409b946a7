#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/cache_inventory_entry.h"
#include "cache/cache_path_rules.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(CachePathRules, SafeRelativePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"roll.kestrine-cache/thumbs/a.png", true},
      {"Roll.KESTRINE-CACHE/Thumbs", true},  // case is kept, only keys fold it
      {"._x", true},
      {"", false},
      {"/abs/file", false},
      {"dir/", false},
      {"a//b", false},
      {"./a", false},
      {"a/./b", false},
      {"a/../b", false},
      {"..", false},
      {"a\\..\\b", false},  // a backslash separates as well
      {"a\\\\b", false},
      {"a\\.", false},
      {"c:file", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeRelativeCachePath(fs::path(c.path)), c.safe) << c.path;
  }
}

TEST(CachePathRules, RollCacheFolderNames) {
  EXPECT_TRUE(IsRollCacheFolderName("roll-01.kestrine-cache"));
  EXPECT_FALSE(IsRollCacheFolderName("sub/roll.kestrine-cache"));
  EXPECT_FALSE(IsRollCacheFolderName(".kestrine-cache"));
  EXPECT_FALSE(IsRollCacheFolderName("roll.kestrine-cache.bak"));
  EXPECT_FALSE(IsRollCacheFolderName("roll.KESTRINE-CACHE"));
  EXPECT_FALSE(IsRollCacheFolderName("roll\\x.kestrine-cache"));
}

TEST(CachePathRules, ReservedRootPathsAndAppleDoubleNames) {
  EXPECT_TRUE(IsReservedRootPath(".kestrine-cache-root"));
  EXPECT_TRUE(IsReservedRootPath(".kestrine-cache-root.lock"));
  EXPECT_TRUE(IsReservedRootPath(".kestrine-cache-control/leases/x.kestrine-cache/a.lock"));
  EXPECT_TRUE(IsReservedRootPath(".kestrine-cache-catalog-v1.json/below"));
  EXPECT_TRUE(IsReservedRootPath(".kestrine-cache-control\\write-in-progress"));
  EXPECT_TRUE(IsReservedRootPath(""));
  EXPECT_TRUE(IsReservedRootPath("../x"));
  EXPECT_FALSE(IsReservedRootPath("roll.kestrine-cache/thumbs/1.png"));
  EXPECT_FALSE(IsReservedRootPath(".Kestrine-cache-root"));
  EXPECT_FALSE(IsReservedRootPath("roll.kestrine-cache/.kestrine-cache-control"));

  EXPECT_TRUE(IsAppleDoubleFile("dir/._photo.png"));
  EXPECT_FALSE(IsAppleDoubleFile("dir/._"));
  EXPECT_FALSE(IsAppleDoubleFile("dir/_.x"));
  EXPECT_FALSE(IsAppleDoubleFile("._dir/file"));
}

TEST(CachePathRules, StrictContainmentAndCaseInsensitiveEquality) {
  struct Case {
    const char* outer;
    const char* inner;
    bool inside;
  };
  const Case cases[] = {
      {"/a/b", "/a/b/c", true},
      {"/a/b/", "/a/b/c/d", true},
      {"/a/b", "/a/b", false},
      {"/a/b", "/a/b/", false},
      {"/a/b", "/a/bc", false},
      {"/a/b", "/a/b/../b", false},
      {"/a/b/../c", "/a/c/x", true},
      {"a/b", "a/b/c", false},
      {"", "/a", false},
      {"/", "/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStrictlyInside(c.outer, c.inner), c.inside) << c.outer << " " << c.inner;

  EXPECT_TRUE(SamePathIgnoringCase("/Users/Me/Cache", "/users/me/cache"));
  EXPECT_FALSE(SamePathIgnoringCase("/a/b", "/a/b/"));
  EXPECT_FALSE(SamePathIgnoringCase("/a/\xC3\x84", "/a/\xC3\xA4"));  // no folding beyond ASCII
  EXPECT_EQ(AsciiLower("AbZ\xC3\x84-_"), "abz\xC3\x84-_");
}

TEST(CacheCategories, ClassificationTakesTheFirstMatchingComponent) {
  struct Case {
    const char* path;
    CacheCategory category;
  };
  const Case cases[] = {
      {"roll.kestrine-cache/staging/x.png", CacheCategory::kTemporary},
      {"roll.kestrine-cache/write.TMP", CacheCategory::kTemporary},
      {"roll.kestrine-cache/.tmp", CacheCategory::kTemporary},
      {"roll.kestrine-cache/Preview/spill.bin", CacheCategory::kPreview},
      {"roll.kestrine-cache/perforation/1.bin", CacheCategory::kAnalysis},
      {"roll.kestrine-cache/analysis/1.npy", CacheCategory::kAnalysis},
      {"roll.kestrine-cache/orig_thumbs/1.png", CacheCategory::kThumbnail},
      {"roll.kestrine-cache/thumbs/partial.tmp", CacheCategory::kThumbnail},  // the folder comes first
      {"roll.kestrine-cache/cache/durable_v2/x", CacheCategory::kDurable},
      {"roll.kestrine-cache/BW_Calibration.json", CacheCategory::kDurable},
      {"roll.kestrine-cache/manifest.json", CacheCategory::kOther},
      {"roll.kestrine-cache/tmpfile", CacheCategory::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyCacheEntryPath(c.path), c.category) << c.path;
}

TEST(CacheCategories, NamesRoundTripAndTheBoundHasNoName) {
  for (int i = 0; i < kCacheCategoryCount; ++i) {
    const auto category = static_cast<CacheCategory>(i);
    EXPECT_EQ(ParseCacheCategory(CacheCategoryName(category)), category);
  }
  EXPECT_EQ(CacheCategoryName(CacheCategory::kCount), "other");
  EXPECT_FALSE(ParseCacheCategory("count"));
  EXPECT_FALSE(ParseCacheCategory(""));
  EXPECT_FALSE(ParseCacheCategory("Preview"));
}

}  // namespace
}  // namespace vell

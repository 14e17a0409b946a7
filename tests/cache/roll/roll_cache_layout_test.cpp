#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/roll/roll_cache_layout.h"
#include "foundation/hashing/key_digest.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(RollCacheFolderName, KeyDigestMatchesTheHandDerivedValues) {
  EXPECT_EQ(KeyDigestHex("abc"), "e16801510db89efd");
  EXPECT_EQ(KeyDigestHex(""), "14650fb0739d0383");
}

struct NameCase {
  const char* label;
  std::string name;
  std::string expected;
};

// Built by appending: GCC 12 misreads the inlined operator+ as writing past the case table.
std::string XsThen(std::size_t count, const char* tail) {
  std::string text(count, 'x');
  text.append(tail);
  return text;
}

TEST(RollCacheFolderName, SanitisesNamesByteForByte) {
  const NameCase cases[] = {
      {"empty", "", "project"},
      {"colon_space", "Roll: 12", "Roll__12"},
      {"dots_slashes", "a.b/c\\d", "a_b_c_d"},
      {"keeps_hyphen_underscore", "A-z_09", "A-z_09"},
      {"utf8_bytes", "Caf\xc3\xa9", "Caf__"},
      {"cut_at_48", std::string(60, 'x'), std::string(48, 'x')},
      {"cut_counts_bytes", XsThen(47, "\xc3\xa9"), XsThen(47, "_")},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(SanitizeRollCacheName(c.name), c.expected) << c.label;
  }
}

TEST(RollCacheFolderName, JoinsNameDigestAndSuffixUnderTheRoot) {
  EXPECT_EQ(BuildRollCacheFolderName("/cache", "Roll 1", "abc"),
            fs::path("/cache/Roll_1-e16801510db89efd.kestrine-cache"));
  EXPECT_EQ(BuildRollCacheFolderName("/cache", "", ""), fs::path("/cache/project-14650fb0739d0383.kestrine-cache"));
  EXPECT_TRUE(BuildRollCacheFolderName("", "Roll", "abc").empty());
}

TEST(RollCacheFolderName, SavedProjectsAreKeyedByTheirCanonicalBundlePath) {
  testing::TemporaryFolder folder("vell-roll-layout");
  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  const fs::path a = folder / "a" / "Roll.kestrine";
  const fs::path b = folder / "b" / "Roll.kestrine";
  const fs::path canonical_a = fs::weakly_canonical(a);
  EXPECT_EQ(SavedProjectRollCacheIdentity(a), "saved|" + canonical_a.native());
  const fs::path folder_a = BuildRollCacheIdentity("/cache", a);
  const fs::path folder_b = BuildRollCacheIdentity("/cache", b);
  EXPECT_EQ(folder_a, BuildRollCacheFolderName("/cache", "Roll", "saved|" + canonical_a.native()));
  EXPECT_NE(folder_a, folder_b);
  EXPECT_EQ(folder_a.filename().native().substr(0, 5), "Roll-");
  // A dot component names the same bundle.
  EXPECT_EQ(BuildRollCacheIdentity("/cache", folder / "a" / "." / "Roll.kestrine"), folder_a);
  EXPECT_TRUE(BuildRollCacheIdentity("", a).empty());
  EXPECT_TRUE(BuildRollCacheIdentity("/cache", "").empty());
  EXPECT_FALSE(fs::exists("/cache"));
}

TEST(RollCacheLayout, AccessorsAppendTheFixedNames) {
  const fs::path r = "/c/p.kestrine-cache";
  EXPECT_EQ(RollCacheDir(r), fs::path("/c/p.kestrine-cache/cache"));
  EXPECT_EQ(RollCacheThumbsDir(r), r / "cache/thumbs");
  EXPECT_EQ(RollCacheOriginalThumbsDir(r), r / "cache/orig_thumbs");
  EXPECT_EQ(RollCacheAnalysisDir(r), r / "cache/analysis");
  EXPECT_EQ(RollCachePreviewDir(r), r / "cache/preview");
  EXPECT_EQ(RollCacheManifestPath(r), r / "cache/manifest.json");
  EXPECT_EQ(RollCacheCalibrationPath(r), r / "cache/calibration.json");
  EXPECT_EQ(RollCacheBwCalibrationPath(r), r / "cache/bw_calibration.json");
  EXPECT_EQ(RollCacheRollStatsPath(r), r / "cache/roll_stats.json");
}

}  // namespace
}  // namespace vell

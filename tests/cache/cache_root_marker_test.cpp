#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/cache_path_rules.h"
#include "cache/cache_root_location_rules.h"
#include "cache/cache_root_marker.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::ReadFile;
using cache_test::WriteFile;

const std::string kDefaultMarker = "kestrine-cache-root\nversion=1\nroot_id=default-cache-root-v1\n";

TEST(CacheRootId, LengthAndCharacterRule) {
  EXPECT_TRUE(IsValidCacheRootId("default-cache-root-v1"));
  EXPECT_TRUE(IsValidCacheRootId(std::string(16, 'a')));
  EXPECT_TRUE(IsValidCacheRootId(std::string(128, 'Z')));
  EXPECT_TRUE(IsValidCacheRootId("0123456789_-abcXYZ"));
  EXPECT_FALSE(IsValidCacheRootId(std::string(15, 'a')));
  EXPECT_FALSE(IsValidCacheRootId(std::string(129, 'a')));
  EXPECT_FALSE(IsValidCacheRootId("cache.root.identifier"));
  EXPECT_FALSE(IsValidCacheRootId("cache root identifier"));
  EXPECT_FALSE(IsValidCacheRootId("cache-root-\xC3\xA9tagere"));
}

TEST(CacheRootMarkerText, FormatAndParseAcceptOnlyTheExactText) {
  EXPECT_EQ(FormatCacheRootMarker({1, "default-cache-root-v1"}), kDefaultMarker);
  EXPECT_EQ(kDefaultMarker.size(), 60u);
  EXPECT_EQ(FormatCacheRootMarker({2, "default-cache-root-v1"}), "");
  EXPECT_EQ(FormatCacheRootMarker({1, "short"}), "");

  const std::string sixteen = "kestrine-cache-root\nversion=1\nroot_id=" + std::string(16, 'q') + "\n";
  auto parsed = ParseCacheRootMarker(sixteen);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, 1u);
  EXPECT_EQ(parsed->rootId, std::string(16, 'q'));
  const std::string refused[] = {
      "kestrine-cache-root\r\nversion=1\r\nroot_id=default-cache-root-v1\r\n",
      "kestrine-cache-root\nversion=1\nroot_id=default-cache-root-v1\r\n",
      kDefaultMarker + "\n",
      kDefaultMarker + "extra=1\n",
      "kestrine-cache-root\nversion=2\nroot_id=default-cache-root-v1\n",
      "kestrine-cache-root\nversion=1\nroot_id=default-cache-root-v1",
      "kestrine-cache-root\nversion=1\nroot_id=\n",
      "kestrine-cache-root\nversion=1\nroot_id=default-cache-root-v1 \n",
      "",
  };
  for (const auto& text : refused) EXPECT_FALSE(ParseCacheRootMarker(text)) << text;
}

TEST(CacheRootOwnership, OnlyARealAbsoluteDirectory) {
  testing::TemporaryFolder dir;
  fs::create_directory(dir / "root");
  fs::create_directory_symlink(dir / "root", dir / "link");
  WriteFile(dir / "file", "x");
  std::string error;
  EXPECT_TRUE(IsOwnedCacheDirectory(dir / "root", &error));
  EXPECT_FALSE(IsOwnedCacheDirectory(dir / "link", &error));
  EXPECT_EQ(error, "root_not_owned_directory");
  EXPECT_FALSE(IsOwnedCacheDirectory(dir / "file", &error));
  EXPECT_EQ(error, "root_not_owned_directory");
  EXPECT_FALSE(IsOwnedCacheDirectory("relative/root", &error));
  EXPECT_EQ(error, "root_not_owned_directory");
  EXPECT_FALSE(IsOwnedCacheDirectory(dir / "missing", &error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST(EnsureCacheRoot, CreatesTheRootAndAMarkerOnceAndNeverRewritesIt) {
  testing::TemporaryFolder dir;
  const fs::path root = dir / "a/b/derived_projects";
  std::string error;
  ASSERT_EQ(EnsureCacheRoot(root, "default-cache-root-v1", &error), kCacheRootReady) << error;
  EXPECT_EQ(ReadFile(root / ".kestrine-cache-root"), kDefaultMarker);
  EXPECT_TRUE(cache_test::LeftoverWorkingEntries(root).empty());
  const auto written = fs::last_write_time(root / ".kestrine-cache-root");
  const auto inode = fs::status(root / ".kestrine-cache-root").permissions();
  ASSERT_EQ(EnsureCacheRoot(root, "default-cache-root-v1", &error), kCacheRootReady);
  EXPECT_EQ(fs::last_write_time(root / ".kestrine-cache-root"), written);
  EXPECT_EQ(fs::status(root / ".kestrine-cache-root").permissions(), inode);
  EXPECT_TRUE(CacheRootMarkerMatches(root, "default-cache-root-v1"));
  EXPECT_TRUE(IsOwnedCacheRootWithMarker(root, "default-cache-root-v1"));
  EXPECT_FALSE(CacheRootMarkerMatches(root, "default-cache-root-v2"));

  EXPECT_EQ(EnsureCacheRoot(root, "another-root-identifier", &error), kCacheRootForeignMarker);
  EXPECT_EQ(error, "marker_identity");
  EXPECT_EQ(ReadFile(root / ".kestrine-cache-root"), kDefaultMarker);
}

TEST(EnsureCacheRoot, RefusalsLeaveEverythingAsItWas) {
  testing::TemporaryFolder dir;
  struct Case {
    const char* name;
    std::string marker;  // empty: a link to a valid marker
  };
  const Case cases[] = {
      {"crlf", "kestrine-cache-root\r\nversion=1\r\nroot_id=default-cache-root-v1\r\n"},
      {"blank line", kDefaultMarker + "\n"},
      {"extra line", kDefaultMarker + "owner=me\n"},
      {"too large", std::string(4097, 'x')},
      {"link", ""},
  };
  WriteFile(dir / "valid-marker", kDefaultMarker);
  for (const auto& c : cases) {
    const fs::path root = dir / c.name;
    fs::create_directory(root);
    if (c.marker.empty()) {
      fs::create_symlink(dir / "valid-marker", root / ".kestrine-cache-root");
    } else {
      WriteFile(root / ".kestrine-cache-root", c.marker);
    }
    std::string error;
    EXPECT_EQ(EnsureCacheRoot(root, "default-cache-root-v1", &error), kCacheRootForeignMarker) << c.name;
    EXPECT_EQ(error, "marker_identity") << c.name;
    if (c.marker.empty()) {
      EXPECT_TRUE(fs::is_symlink(root / ".kestrine-cache-root"));
    } else {
      EXPECT_EQ(ReadFile(root / ".kestrine-cache-root"), c.marker) << c.name;
    }
    EXPECT_FALSE(CacheRootMarkerMatches(root, "default-cache-root-v1")) << c.name;
  }

  std::string error;
  EXPECT_EQ(EnsureCacheRoot(dir / "new", "short-id", &error), kCacheRootRefused);
  EXPECT_EQ(error, "invalid_root_id");
  EXPECT_FALSE(fs::exists(dir / "new"));
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked-root");
  EXPECT_EQ(EnsureCacheRoot(dir / "linked-root", "default-cache-root-v1", &error), kCacheRootRefused);
  EXPECT_EQ(error, "root_not_owned_directory");
  EXPECT_FALSE(fs::exists(dir / "real/.kestrine-cache-root"));
  WriteFile(dir / "plain-file", "x");
  EXPECT_EQ(EnsureCacheRoot(dir / "plain-file", "default-cache-root-v1", &error), kCacheRootRefused);
}

TEST(CacheRootLocations, DefaultAndCustomRules) {
  const fs::path default_root = "/home/me/.cache/Kestrine/Kestrine Ridadidi/derived_projects";
  CacheRootLocation def;
  def.effective = "/HOME/me/.cache/Kestrine/Kestrine Ridadidi/./derived_projects";
  EXPECT_TRUE(IsValidCacheRootLocation(def, default_root));
  def.id = "default-cache-root-v1";
  EXPECT_TRUE(IsValidCacheRootLocation(def, default_root));
  def.id = "another-root-identifier";
  EXPECT_FALSE(IsValidCacheRootLocation(def, default_root));
  def.id.clear();
  def.effective = "/elsewhere/derived_projects";
  EXPECT_FALSE(IsValidCacheRootLocation(def, default_root));
  def.effective = "relative/derived_projects";
  EXPECT_FALSE(IsValidCacheRootLocation(def, default_root));

  CacheRootLocation custom;
  custom.isDefault = false;
  custom.parent = "/media/disk";
  custom.effective = "/media/disk/Kestrine Ridadidi Cache";
  custom.id = "custom-root-0123456789";
  EXPECT_EQ(CustomCacheRootPath("/media/disk/"), fs::path("/media/disk/Kestrine Ridadidi Cache"));
  EXPECT_TRUE(IsValidCacheRootLocation(custom, default_root));
  EXPECT_TRUE(IsValidCustomCacheRootLocation(custom, {1, "custom-root-0123456789"}));
  EXPECT_FALSE(IsValidCustomCacheRootLocation(custom, {1, "custom-root-9876543210"}));
  EXPECT_FALSE(IsValidCustomCacheRootLocation(custom, {2, "custom-root-0123456789"}));

  CacheRootLocation broken = custom;
  broken.effective = "/media/disk";
  EXPECT_FALSE(IsValidCacheRootLocation(broken, default_root));
  broken.effective = "/media/other/Kestrine Ridadidi Cache";
  EXPECT_FALSE(IsValidCacheRootLocation(broken, default_root));
  broken = custom;
  broken.id.clear();  // a custom root names its identifier itself
  EXPECT_FALSE(IsValidCacheRootLocation(broken, default_root));
  broken = custom;
  broken.parent.clear();
  EXPECT_FALSE(IsValidCacheRootLocation(broken, default_root));

  CacheRootLocation same = custom;
  same.effective = "/media/disk/./Kestrine Ridadidi Cache";
  EXPECT_TRUE(SameEffectiveRoot(custom, same));
  same.effective = "/media/disk/kestrine ridadidi cache";
  EXPECT_FALSE(SameEffectiveRoot(custom, same));
  EXPECT_EQ(CacheRootIdOf(CacheRootLocation{}), "default-cache-root-v1");
}

}  // namespace
}  // namespace vell

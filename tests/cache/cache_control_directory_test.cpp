#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/cache_control_directory.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(CacheControlDirectory, CreatesEachMissingFolderInsideTheControlFolder) {
  testing::TemporaryFolder folder;
  std::string error;
  ASSERT_EQ(EnsureCacheControlDirectory(folder.path(), ".kestrine-cache-control/leases/r.kestrine-cache", &error),
            kCacheControlReady)
      << error;
  EXPECT_TRUE(fs::is_directory(folder / ".kestrine-cache-control/leases/r.kestrine-cache"));
  EXPECT_EQ(EnsureCacheControlDirectory(folder.path(), ".kestrine-cache-control/leases", &error), kCacheControlReady);
}

TEST(CacheControlDirectory, RefusalsNameTheirReason) {
  testing::TemporaryFolder folder;
  fs::create_directory(folder / "inside");
  struct Case {
    const char* relative;
    const char* reason;
  };
  const Case cases[] = {
      {"leases/.kestrine-cache-control", "invalid_control_path"},
      {".Kestrine-cache-control/leases", "invalid_control_path"},
      {".kestrine-cache-control/../x", "invalid_control_path"},
      {"", "invalid_control_path"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(EnsureCacheControlDirectory(folder.path(), c.relative, &error), kCacheControlRefused) << c.relative;
    EXPECT_EQ(error, c.reason) << c.relative;
  }
  EXPECT_FALSE(fs::exists(folder / ".kestrine-cache-control"));

  fs::create_directory_symlink(folder / "inside", folder / ".kestrine-cache-control");
  std::string error;
  EXPECT_EQ(EnsureCacheControlDirectory(folder.path(), ".kestrine-cache-control/leases", &error),
            kCacheControlRefused);
  EXPECT_EQ(error, "linked_control_path");
  EXPECT_FALSE(fs::exists(folder / "inside/leases"));
  fs::remove(folder / ".kestrine-cache-control");

  cache_test::WriteFile(folder / ".kestrine-cache-control/leases", "a file in the way");
  EXPECT_EQ(EnsureCacheControlDirectory(folder.path(), ".kestrine-cache-control/leases/x", &error),
            kCacheControlRefused);
  EXPECT_EQ(error, "linked_control_path");

  fs::create_directory_symlink(folder.path(), folder / "alias");
  EXPECT_EQ(EnsureCacheControlDirectory(folder / "alias", ".kestrine-cache-control", &error), kCacheControlRefused);
  EXPECT_EQ(error, "root_not_owned_directory");
}

}  // namespace
}  // namespace vell

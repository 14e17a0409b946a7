#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "cache/cache_entry_removal.h"
#include "cache/cache_inventory_scan.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::Exists;
using cache_test::ReadFile;
using cache_test::WriteFile;

constexpr const char* kRootId = "default-cache-root-v1";

std::map<std::string, CacheInventoryEntry> ByPath(const CacheInventory& inventory) {
  std::map<std::string, CacheInventoryEntry> out;
  for (const auto& entry : inventory.entries) out[entry.path.generic_string()] = entry;
  return out;
}

struct CacheRootFixture : ::testing::Test {
  void SetUp() override {
    root = folder / "root";
    ASSERT_EQ(EnsureCacheRoot(root, kRootId), kCacheRootReady);
  }
  CacheInventoryEntry Listed(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat((root / path).c_str(), &st), 0) << path;
    CacheInventoryEntry entry;
    entry.path = path;
    entry.bytes = static_cast<std::uint64_t>(st.st_size);
    return entry;
  }
  testing::TemporaryFolder folder;
  fs::path root;
};

TEST_F(CacheRootFixture, ScanListsRegularFilesAndCountsLinksWithoutFollowingThem) {
  WriteFile(root / "roll.kestrine-cache/thumbs/1.png", "12345");
  WriteFile(root / "roll.kestrine-cache/preview/a.bin", "abc");
  WriteFile(root / "roll.kestrine-cache/._1.png", "apple double");
  WriteFile(root / "roll.kestrine-cache/._", "two chars");
  WriteFile(root / ".kestrine-cache-control/write-in-progress", "cache-write-v1\n");
  WriteFile(root / ".kestrine-cache-catalog-v1.json", "{}");
  WriteFile(root / ".kestrine-cache-root.lock", "1");
  WriteFile(folder / "outside/secret.bin", "outside");
  fs::create_directory_symlink(folder / "outside", root / "linked-dir");
  fs::create_symlink(folder / "outside/secret.bin", root / "roll.kestrine-cache/linked-file");
  ::mkfifo((root / "fifo").c_str(), 0600);
  const auto mtime = fs::last_write_time(root / "roll.kestrine-cache/thumbs/1.png");

  const CacheInventory inventory = ScanCacheDirectory(root);
  ASSERT_EQ(inventory.status, kCacheScanComplete) << inventory.error;
  EXPECT_TRUE(inventory.complete);
  EXPECT_EQ(inventory.linkCount, 2u);
  EXPECT_EQ(inventory.unsafeCount, 0u);
  const auto listed = ByPath(inventory);
  std::vector<std::string> names;
  for (const auto& [name, entry] : listed) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"roll.kestrine-cache/._", "roll.kestrine-cache/preview/a.bin",
                                             "roll.kestrine-cache/thumbs/1.png"}));
  const auto& thumb = listed.at("roll.kestrine-cache/thumbs/1.png");
  EXPECT_EQ(thumb.bytes, 5u);
  EXPECT_EQ(thumb.category, CacheCategory::kThumbnail);
  EXPECT_FALSE(thumb.Protected());
  const auto expected_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                               .count();
  EXPECT_EQ(thumb.lastAccessUnixMs, expected_ms);
  EXPECT_EQ(inventory.totalBytes, 5u + 3 + 9);
  EXPECT_EQ(inventory.fileCount, 3u);
  EXPECT_EQ(inventory.categoryBytes[static_cast<int>(CacheCategory::kThumbnail)], 5u);
  EXPECT_EQ(inventory.categoryBytes[static_cast<int>(CacheCategory::kPreview)], 3u);
  EXPECT_EQ(inventory.categoryBytes[static_cast<int>(CacheCategory::kOther)], 9u);
}

TEST_F(CacheRootFixture, ScanRefusesRootsThatAreNotOwnedDirectoriesAndStopsOnRequest) {
  fs::create_directory_symlink(root, folder / "alias");
  for (const fs::path& bad : {folder / "alias", folder / "missing", fs::path("relative"), fs::path()}) {
    const CacheInventory inventory = ScanCacheDirectory(bad);
    EXPECT_EQ(inventory.status, kCacheScanInvalidRoot) << bad;
    EXPECT_FALSE(inventory.error.empty());
  }
  for (int i = 0; i < 10; ++i) WriteFile(root / (cache_test::Numbered("f", i)), "x");
  std::stop_source stop;
  stop.request_stop();
  const CacheInventory stopped = ScanCacheDirectory(root, stop.get_token());
  EXPECT_EQ(stopped.status, kCacheScanStopped);
  EXPECT_FALSE(stopped.complete);
}

TEST_F(CacheRootFixture, UnsafeNamesAreCountedNotListed) {
  WriteFile(root / "roll.kestrine-cache/a:b.png", "x");
  WriteFile(root / "roll.kestrine-cache/c\\d.png", "x");
  const CacheInventory inventory = ScanCacheDirectory(root);
  EXPECT_EQ(inventory.status, kCacheScanComplete);
  EXPECT_EQ(inventory.unsafeCount, 1u);  // the colon; a backslash name is a plain name here
  EXPECT_EQ(inventory.fileCount, 1u);
}

TEST_F(CacheRootFixture, RemovalDeletesOnlyTheUnchangedListedFile) {
  WriteFile(root / "r.kestrine-cache/thumbs/1.png", "12345");
  WriteFile(root / "r.kestrine-cache/thumbs/2.png", "12345");
  WriteFile(root / "r.kestrine-cache/thumbs/3.png", "12345");
  EXPECT_TRUE(RemoveCacheEntryFile(root, "r.kestrine-cache/thumbs/1.png", 5, false));
  EXPECT_FALSE(Exists(root / "r.kestrine-cache/thumbs/1.png"));
  EXPECT_FALSE(RemoveCacheEntryFile(root, "r.kestrine-cache/thumbs/1.png", 5, false));  // gone

  // Grew by one byte since it was listed.
  cache_test::WriteFile(root / "r.kestrine-cache/thumbs/2.png", "123456");
  EXPECT_FALSE(RemoveCacheEntryFile(root, "r.kestrine-cache/thumbs/2.png", 5, false));
  EXPECT_TRUE(Exists(root / "r.kestrine-cache/thumbs/2.png"));

  // A parent replaced by a link to an identical tree.
  fs::rename(root / "r.kestrine-cache/thumbs", folder / "moved-thumbs");
  fs::create_directory_symlink(folder / "moved-thumbs", root / "r.kestrine-cache/thumbs");
  EXPECT_FALSE(RemoveCacheEntryFile(root, "r.kestrine-cache/thumbs/3.png", 5, false));
  EXPECT_TRUE(Exists(folder / "moved-thumbs/3.png"));

  // The file itself replaced by a link.
  WriteFile(folder / "target", "12345");
  fs::create_symlink(folder / "target", root / "r.kestrine-cache/link.png");
  EXPECT_FALSE(RemoveCacheEntryFile(root, "r.kestrine-cache/link.png", 5, false));
  EXPECT_EQ(ReadFile(folder / "target"), "12345");

  // Reserved and unsafe paths.
  EXPECT_FALSE(RemoveCacheEntryFile(root, ".kestrine-cache-root", 60, false));
  EXPECT_TRUE(Exists(root / ".kestrine-cache-root"));
  EXPECT_FALSE(RemoveCacheEntryFile(root, "../outside", 0, true));
  fs::create_directory(root / "dir");
  EXPECT_FALSE(RemoveCacheEntryFile(root, "dir", 4096, false));
  EXPECT_TRUE(fs::is_directory(root / "dir"));
}

TEST_F(CacheRootFixture, ControlFilesAreRemovedOnlyInsideTheControlFolder) {
  WriteFile(root / ".kestrine-cache-control/write-in-progress", "cache-write-v1\n");
  WriteFile(root / "write-in-progress", "x");
  EXPECT_FALSE(RemoveControlFile(root, "write-in-progress"));
  EXPECT_FALSE(RemoveControlFile(root, ".kestrine-cache-control"));
  EXPECT_TRUE(Exists(root / "write-in-progress"));
  EXPECT_TRUE(RemoveControlFile(root, ".kestrine-cache-control/write-in-progress"));
  EXPECT_FALSE(Exists(root / ".kestrine-cache-control/write-in-progress"));
  EXPECT_FALSE(RemoveControlFile(root, ".kestrine-cache-control/write-in-progress"));
}

TEST_F(CacheRootFixture, DeletionNeedsTheRightLockAndMarker) {
  WriteFile(root / "a.bin", "aa");
  std::vector<CacheInventoryEntry> entries = {Listed("a.bin")};
  testing::TemporaryFolder other_folder;
  CacheRootLock wrong(other_folder.path());
  ASSERT_TRUE(wrong.TryLock(0, false));
  CacheDeletionResult result = DeleteCacheEntries(root, kRootId, entries, wrong);
  EXPECT_EQ(result.status, kCacheDeletionLockRequired);
  EXPECT_EQ(result.message, "root_lock_required");
  CacheRootLock unheld(root);
  EXPECT_EQ(DeleteCacheEntries(root, kRootId, entries, unheld).status, kCacheDeletionLockRequired);
  EXPECT_TRUE(Exists(root / "a.bin"));

  CacheRootLock lock(root);
  ASSERT_TRUE(lock.TryLock(0, false));
  result = DeleteCacheEntries(root, "another-root-identifier", entries, lock);
  EXPECT_EQ(result.status, kCacheDeletionForeignMarker);
  EXPECT_EQ(result.message, "marker_identity");
  EXPECT_TRUE(Exists(root / "a.bin"));

  fs::create_directory_symlink(root, folder / "alias");
  result = DeleteCacheEntries(folder / "alias", kRootId, entries, lock);
  EXPECT_EQ(result.status, kCacheDeletionInvalidRoot);
  EXPECT_EQ(result.message, "root_not_owned_directory");
  EXPECT_TRUE(Exists(root / "a.bin"));
}

TEST_F(CacheRootFixture, DeletionLoopSkipsWhatItMustNotDeleteAndStops) {
  std::vector<CacheInventoryEntry> entries;
  for (int i = 0; i < 10; ++i) {
    const std::string name = cache_test::Numbered("r.kestrine-cache/f", i);
    WriteFile(root / name, std::string(static_cast<std::size_t>(i + 1), 'x'));
    entries.push_back(Listed(name));
  }
  CacheRootLock lock(root);
  ASSERT_TRUE(lock.TryLock(0, false));

  // Stopped after three of ten.
  int visits = 0;
  CacheDeletionResult result =
      DeleteCacheEntries(root, kRootId, entries, lock, {}, [&visits] { return ++visits > 3; });
  EXPECT_EQ(result.status, kCacheDeletionStopped);
  EXPECT_EQ(result.deletedCount, 3u);
  EXPECT_EQ(result.deletedBytes, 1u + 2 + 3);
  EXPECT_FALSE(Exists(root / "r.kestrine-cache/f2"));
  EXPECT_TRUE(Exists(root / "r.kestrine-cache/f3"));

  std::vector<CacheInventoryEntry> rest(entries.begin() + 3, entries.end());
  rest[0].leased = true;
  rest[1].inUse = true;
  rest[2].beingWritten = true;
  rest[3].bytes += 1;  // changed since listed
  CacheInventoryEntry apple;
  apple.path = "r.kestrine-cache/._f9";
  WriteFile(root / apple.path, "");
  rest.push_back(apple);
  CacheInventoryEntry reserved;
  reserved.path = ".kestrine-cache-root";
  reserved.bytes = 60;
  rest.push_back(reserved);
  CacheInventoryEntry unsafe;
  unsafe.path = "../x";
  rest.push_back(unsafe);
  std::stop_source stop;
  result = DeleteCacheEntries(root, kRootId, rest, lock, stop.get_token());
  EXPECT_EQ(result.status, kCacheDeletionDone);
  EXPECT_EQ(result.deletedCount, 3u);  // f7, f8, f9
  EXPECT_EQ(result.deletedBytes, 8u + 9 + 10);
  EXPECT_EQ(result.skippedCount, 4u + 2);
  EXPECT_TRUE(Exists(root / "r.kestrine-cache/._f9"));
  EXPECT_TRUE(Exists(root / ".kestrine-cache-root"));
  for (int i = 3; i < 7; ++i) EXPECT_TRUE(Exists(root / (cache_test::Numbered("r.kestrine-cache/f", i))));

  stop.request_stop();
  result = DeleteCacheEntries(root, kRootId, rest, lock, stop.get_token());
  EXPECT_EQ(result.status, kCacheDeletionStopped);
  EXPECT_EQ(result.deletedCount, 0u);
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/kill_at_seam.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::Exists;
using cache_test::ReadFile;

constexpr const char* kRootId = "default-cache-root-v1";
const std::string kMarker = "kestrine-cache-root\nversion=1\nroot_id=default-cache-root-v1\n";

std::vector<CacheInventoryEntry> Entries(int count, const std::string& prefix) {
  std::vector<CacheInventoryEntry> entries;
  for (int i = 0; i < count; ++i) {
    CacheInventoryEntry entry;
    entry.path = cache_test::Numbered(prefix, i);
    entry.bytes = static_cast<std::uint64_t>(i);
    entry.lastAccessUnixMs = i;
    entries.push_back(entry);
  }
  return entries;
}

bool CommitInChild(const fs::path& root, const std::vector<CacheInventoryEntry>& entries) {
  CacheRootLock lock(root);
  if (!lock.TryLock(0, false)) return false;
  return CommitCacheCatalog({root, kRootId}, entries, lock).status == kCatalogOk;
}

// Runs `work` once to the end to count its seam calls, then kills it at every
// one of them on a freshly prepared root and hands the root to `check`.
void KillAtEveryStep(const std::function<void(const fs::path&)>& prepare,
                     const std::function<bool(const fs::path&)>& work,
                     const std::function<void(const fs::path&, int)>& check) {
  int total = 0;
  {
    testing::TemporaryFolder folder;
    const fs::path root = folder / "root";
    prepare(root);
    total = testing::RunKilledAtSeamCall(-1, [&] { return work(root); });
    ASSERT_GT(total, 3);
  }
  for (int kill_at = 1; kill_at <= total; ++kill_at) {
    testing::TemporaryFolder folder;
    const fs::path root = folder / "root";
    prepare(root);
    ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, [&] { return work(root); }), 0) << kill_at;
    check(root, kill_at);
    ASSERT_TRUE(RemoveStaleDurableEntries(root, std::chrono::seconds(0)));
    EXPECT_TRUE(cache_test::LeftoverWorkingEntries(root).empty()) << "killed at " << kill_at;
  }
}

TEST(CacheCrashSafety, MarkerIsAbsentOrCompleteAndTheRootStaysUsable) {
  KillAtEveryStep([](const fs::path& root) { fs::create_directories(root); },
                  [](const fs::path& root) { return EnsureCacheRoot(root, kRootId) == kCacheRootReady; },
                  [](const fs::path& root, int kill_at) {
                    if (Exists(root / ".kestrine-cache-root")) {
                      EXPECT_EQ(ReadFile(root / ".kestrine-cache-root"), kMarker) << kill_at;
                    }
                    // A later run finishes the root.
                    std::string error;
                    EXPECT_EQ(EnsureCacheRoot(root, kRootId, &error), kCacheRootReady) << kill_at << " " << error;
                    EXPECT_EQ(ReadFile(root / ".kestrine-cache-root"), kMarker) << kill_at;
                  });
}

TEST(CacheCrashSafety, CatalogParsesAsOldOrNewWhenACommitIsKilled) {
  const auto old_entries = Entries(3, "old/");
  const auto new_entries = Entries(5, "new/");
  for (bool existing : {false, true}) {
    KillAtEveryStep(
        [&](const fs::path& root) {
          ASSERT_EQ(EnsureCacheRoot(root, kRootId), kCacheRootReady);
          if (existing) {
            ASSERT_TRUE(CommitInChild(root, old_entries));
          }
        },
        [&](const fs::path& root) { return CommitInChild(root, new_entries); },
        [&](const fs::path& root, int kill_at) {
          const CacheCatalogResult read = LoadCacheCatalog({root, kRootId});
          if (!existing && read.status == kCatalogMissing) return;
          ASSERT_EQ(read.status, kCatalogOk) << kill_at << " " << read.reason;
          const auto count = read.catalog.entries.size();
          if (read.catalog.revision == (existing ? 1u : 0u) + 1) {
            EXPECT_EQ(count, new_entries.size()) << kill_at;
          } else {
            EXPECT_TRUE(existing) << kill_at;
            EXPECT_EQ(read.catalog.revision, 1u) << kill_at;
            EXPECT_EQ(count, old_entries.size()) << kill_at;
          }
          // The dead holder's lock file does not block the next commit.
          EXPECT_TRUE(CommitInChild(root, new_entries)) << kill_at;
        });
  }
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::ReadFile;
using cache_test::WriteFile;

constexpr const char* kRootId = "default-cache-root-v1";

CacheInventoryEntry Entry(const std::string& path, std::uint64_t bytes, std::int64_t access = 1,
                          CacheCategory category = CacheCategory::kThumbnail) {
  CacheInventoryEntry entry;
  entry.path = path;
  entry.bytes = bytes;
  entry.lastAccessUnixMs = access;
  entry.category = category;
  return entry;
}

std::string EntryJson(const std::string& path, const std::string& bytes = "\"1\"") {
  return "{\"bytes\":" + bytes + ",\"category\":\"preview\",\"lastAccessUnixMs\":\"5\",\"path\":\"" + path + "\"}";
}

std::string CatalogJson(const std::string& entries, const std::string& root_id = kRootId,
                        const std::string& revision = "\"7\"", const std::string& schema = "1") {
  return "{\"entries\":[" + entries + "],\"revision\":" + revision + ",\"rootId\":\"" + root_id +
         "\",\"schemaVersion\":" + schema + "}";
}

struct CatalogFixture : ::testing::Test {
  void SetUp() override {
    root = {folder / "root", kRootId};
    ASSERT_EQ(EnsureCacheRoot(root.root, kRootId), kCacheRootReady);
  }
  void Store(const std::string& text) { WriteFile(CacheCatalogPath(root.root), text); }
  testing::TemporaryFolder folder;
  CacheCatalogRoot root;
};

TEST_F(CatalogFixture, CommittedFileIsCompactSortedAndReadsBack) {
  CacheRootLock lock(root.root);
  ASSERT_TRUE(lock.TryLock(0, false));
  EXPECT_EQ(LoadCacheCatalog(root).status, kCatalogMissing);
  std::vector<CacheInventoryEntry> entries = {
      Entry("r.kestrine-cache/thumbs/1.png", 18446744073709551000ULL, 1700000000123),
      Entry("r.kestrine-cache/caf\xC3\xA9 \"q\".bin", 3, 0, CacheCategory::kTemporary)};
  CacheCatalogResult written = CommitCacheCatalog(root, entries, lock);
  ASSERT_EQ(written.status, kCatalogOk) << written.reason;
  EXPECT_EQ(written.catalog.revision, 1u);
  const std::string text = ReadFile(CacheCatalogPath(root.root));
  EXPECT_EQ(text,
            "{\"entries\":[{\"bytes\":\"18446744073709551000\",\"category\":\"thumbnail\",\"lastAccessUnixMs\":"
            "\"1700000000123\",\"path\":\"r.kestrine-cache/thumbs/1.png\"},{\"bytes\":\"3\",\"category\":"
            "\"temporary\",\"lastAccessUnixMs\":\"0\",\"path\":\"r.kestrine-cache/caf\xC3\xA9 \\\"q\\\".bin\"}],"
            "\"revision\":\"1\",\"rootId\":\"default-cache-root-v1\",\"schemaVersion\":1}");
  CacheCatalogResult read = LoadCacheCatalog(root);
  ASSERT_EQ(read.status, kCatalogOk) << read.reason;
  ASSERT_EQ(read.catalog.entries.size(), 2u);
  EXPECT_EQ(read.catalog.entries[0].bytes, 18446744073709551000ULL);
  EXPECT_EQ(read.catalog.entries[1].path, fs::path("r.kestrine-cache/caf\xC3\xA9 \"q\".bin"));
  EXPECT_EQ(read.catalog.entries[1].category, CacheCategory::kTemporary);
  EXPECT_EQ(CommitCacheCatalog(root, {}, lock).catalog.revision, 2u);
  EXPECT_TRUE(cache_test::LeftoverWorkingEntries(root.root).empty());
}

TEST_F(CatalogFixture, ReadRefusalsCarryTheirReasons) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"not json", "{\"entries\":", "catalog_json"},
      {"not an object", "[]", "catalog_json"},
      {"schema as text", CatalogJson("", kRootId, "\"7\"", "\"1\""), "catalog_schema"},
      {"schema 2", CatalogJson("", kRootId, "\"7\"", "2"), "catalog_schema"},
      {"entries not an array", "{\"entries\":{},\"revision\":\"1\",\"rootId\":\"default-cache-root-v1\","
                               "\"schemaVersion\":1}", "catalog_schema"},
      {"root id not text", "{\"entries\":[],\"revision\":\"1\",\"rootId\":5,\"schemaVersion\":1}", "catalog_schema"},
      {"foreign root", CatalogJson("", "another-root-identifier"), "catalog_identity"},
      {"revision as number", CatalogJson("", kRootId, "7"), "catalog_identity"},
      {"negative revision", CatalogJson("", kRootId, "\"-1\""), "catalog_identity"},
      {"bytes as number", CatalogJson(EntryJson("a", "1")), "catalog_entry"},
      {"bytes not decimal", CatalogJson(EntryJson("a", "\"0x10\"")), "catalog_entry"},
      {"unknown category", CatalogJson("{\"bytes\":\"1\",\"category\":\"count\",\"lastAccessUnixMs\":\"1\","
                                       "\"path\":\"a\"}"), "catalog_entry"},
      {"element not an object", CatalogJson("5"), "catalog_entry"},
      {"lone surrogate in a path", CatalogJson(EntryJson("a\\ud800")), "catalog_entry"},
      {"missing path", CatalogJson("{\"bytes\":\"1\",\"category\":\"other\",\"lastAccessUnixMs\":\"1\"}"),
       "catalog_entry"},
      {"paths equal but for case", CatalogJson(EntryJson("r/Thumb.png") + "," + EntryJson("r/thumb.PNG")),
       "catalog_contract"},
      {"dot-dot path", CatalogJson(EntryJson("r/../x")), "catalog_contract"},
      {"absolute path", CatalogJson(EntryJson("/etc/passwd")), "catalog_contract"},
      {"negative time", CatalogJson("{\"bytes\":\"1\",\"category\":\"other\",\"lastAccessUnixMs\":\"-5\","
                                    "\"path\":\"a\"}"), "catalog_contract"},
      {"sum overflows", CatalogJson(EntryJson("a", "\"18446744073709551615\"") + "," + EntryJson("b")),
       "catalog_contract"},
  };
  for (const auto& c : cases) {
    Store(c.text);
    const CacheCatalogResult result = LoadCacheCatalog(root);
    EXPECT_EQ(result.status, kCatalogInvalid) << c.name;
    EXPECT_EQ(result.reason, c.reason) << c.name;
    EXPECT_TRUE(result.catalog.entries.empty()) << c.name;
  }
  Store(CatalogJson(EntryJson("a")) + "  ");
  EXPECT_EQ(LoadCacheCatalog(root).status, kCatalogOk);  // unknown spacing and key order are fine
  Store("{\"schemaVersion\":1,\"rootId\":\"default-cache-root-v1\",\"revision\":\"3\",\"entries\":[],\"x\":1}");
  EXPECT_EQ(LoadCacheCatalog(root).status, kCatalogOk);
}

TEST_F(CatalogFixture, SizeAndEntryLimitsAreExact) {
  // A file of exactly the byte limit is read; one byte more is refused.
  const std::string base = CatalogJson(EntryJson("a"));
  const std::size_t limit = 16777216;
  std::string padded = base + std::string(limit - base.size(), ' ');
  Store(padded);
  EXPECT_EQ(LoadCacheCatalog(root).status, kCatalogOk);
  Store(padded + " ");
  CacheCatalogResult result = LoadCacheCatalog(root);
  EXPECT_EQ(result.status, kCatalogInvalid);
  EXPECT_EQ(result.reason, "catalog_size");
  EXPECT_EQ(LoadCacheCatalog(root, 100).reason, "catalog_size");

  std::vector<CacheInventoryEntry> entries;
  for (int i = 0; i < 200000; ++i) entries.push_back(Entry(cache_test::Numbered("r/", i), 1));
  CacheRootLock lock(root.root);
  ASSERT_TRUE(lock.TryLock(0, false));
  ASSERT_EQ(CommitCacheCatalog(root, entries, lock).status, kCatalogOk);
  result = LoadCacheCatalog(root);
  ASSERT_EQ(result.status, kCatalogOk);
  EXPECT_EQ(result.catalog.entries.size(), 200000u);
  EXPECT_EQ(LoadCacheCatalog(root, 16777216, 199999).reason, "catalog_entries");

  const std::string before = ReadFile(CacheCatalogPath(root.root));
  entries.push_back(Entry("r/extra", 1));
  result = CommitCacheCatalog(root, entries, lock);
  EXPECT_EQ(result.status, kCatalogRejected);
  EXPECT_EQ(result.reason, "catalog_contract");
  EXPECT_EQ(ReadFile(CacheCatalogPath(root.root)), before);

  // 200,001 entries on disk (written by someone else) read as too many.
  std::string text = "{\"entries\":[";
  for (int i = 0; i < 200001; ++i) {
    text += i ? "," : "";
    text += EntryJson(cache_test::Numbered("r/", i));
  }
  Store(text + "],\"revision\":\"1\",\"rootId\":\"default-cache-root-v1\",\"schemaVersion\":1}");
  result = LoadCacheCatalog(root);
  EXPECT_EQ(result.status, kCatalogInvalid);
  EXPECT_EQ(result.reason, "catalog_entries");
}

TEST_F(CatalogFixture, CommitNeedsTheHeldLockAndRestartsAfterAForeignCatalog) {
  CacheRootLock unheld(root.root);
  CacheCatalogResult result = CommitCacheCatalog(root, {}, unheld);
  EXPECT_EQ(result.status, kCatalogLockUnavailable);
  EXPECT_EQ(result.reason, "root_lock_required");
  testing::TemporaryFolder elsewhere;
  CacheRootLock wrong(elsewhere.path());
  ASSERT_TRUE(wrong.TryLock(0, false));
  EXPECT_EQ(CommitCacheCatalog(root, {}, wrong).reason, "root_lock_required");
  EXPECT_FALSE(cache_test::Exists(CacheCatalogPath(root.root)));

  Store(CatalogJson(EntryJson("a"), "another-root-identifier", "\"41\""));
  EXPECT_EQ(LoadCacheCatalog(root).reason, "catalog_identity");
  CacheRootLock lock(root.root);
  ASSERT_TRUE(lock.TryLock(0, false));
  result = CommitCacheCatalog(root, {Entry("b", 2)}, lock);
  ASSERT_EQ(result.status, kCatalogOk) << result.reason;
  EXPECT_EQ(result.catalog.revision, 1u);
  EXPECT_EQ(LoadCacheCatalog(root).catalog.rootId, kRootId);

  result = CommitCacheCatalog(root, {Entry("A", 1), Entry("a", 1)}, lock);
  EXPECT_EQ(result.status, kCatalogRejected);
  EXPECT_EQ(result.reason, "catalog_contract");
  CacheInventoryEntry flagged = Entry("c", 1);
  flagged.inUse = true;
  EXPECT_EQ(CommitCacheCatalog(root, {flagged}, lock).reason, "catalog_contract");
  EXPECT_EQ(LoadCacheCatalog(root).catalog.revision, 1u);

  Store(CatalogJson("", kRootId, "\"18446744073709551615\""));
  result = CommitCacheCatalog(root, {}, lock);
  EXPECT_EQ(result.status, kCatalogRejected);
  EXPECT_EQ(result.reason, "catalog_revision");
}

TEST_F(CatalogFixture, MutationTakesTheLockItselfAndRefusesWhatItMust) {
  auto add = [](CacheCatalog& catalog) {
    catalog.entries.push_back(Entry("n.kestrine-cache/x", 4));
    return true;
  };
  CacheCatalogResult result = MutateCacheCatalog(root, add, 0);
  ASSERT_EQ(result.status, kCatalogOk) << result.reason;
  EXPECT_EQ(result.catalog.revision, 1u);
  EXPECT_EQ(LoadCacheCatalog(root).catalog.entries.size(), 1u);

  {
    CacheRootLock held(root.root);
    ASSERT_TRUE(held.TryLock(0, false));
    std::thread([&] {
      result = MutateCacheCatalog(root, add, 0);
    }).join();
    EXPECT_EQ(result.status, kCatalogLockUnavailable);
    EXPECT_EQ(result.reason, "");
  }
  EXPECT_EQ(MutateCacheCatalog(root, [](CacheCatalog&) { return false; }, 0).reason, "catalog_mutation");
  EXPECT_EQ(MutateCacheCatalog(root, [](CacheCatalog&) -> bool { throw std::runtime_error("x"); }, 0).reason,
            "catalog_mutation");
  EXPECT_EQ(MutateCacheCatalog(root, {}, 0).reason, "catalog_root");
  fs::create_directory_symlink(root.root, folder / "alias");
  EXPECT_EQ(MutateCacheCatalog({folder / "alias", kRootId}, add, 0).reason, "catalog_root");
  EXPECT_EQ(LoadCacheCatalog(root).catalog.revision, 1u);

  Store(CatalogJson("", kRootId, "\"18446744073709551615\""));
  EXPECT_EQ(MutateCacheCatalog(root, add, 0).reason, "catalog_mutation");
  Store("garbage");
  result = MutateCacheCatalog(root, add, 0);
  EXPECT_EQ(result.status, kCatalogInvalid);
  EXPECT_EQ(ReadFile(CacheCatalogPath(root.root)), "garbage");
}

}  // namespace
}  // namespace vell

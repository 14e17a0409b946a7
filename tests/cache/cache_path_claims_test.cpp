#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/cache_lease_files.h"
#include "cache/cache_path_claims.h"

namespace vell {
namespace {

struct Flags {
  bool leased, inUse, beingWritten;
  bool operator==(const Flags&) const = default;
};

std::vector<Flags> FlagsOf(const CachePathClaimRegistry& registry, const std::vector<std::string>& paths) {
  std::vector<CacheInventoryEntry> entries;
  for (const auto& path : paths) {
    CacheInventoryEntry entry;
    entry.path = path;
    entries.push_back(entry);
  }
  std::vector<Flags> out;
  for (const auto& entry : registry.Annotate(entries)) out.push_back({entry.leased, entry.inUse, entry.beingWritten});
  return out;
}

TEST(CachePathClaims, ModeAndScopeCombinations) {
  auto registry = CachePathClaimRegistry::Create();
  struct Case {
    const char* path;
    CacheClaimMode mode;
    CacheClaimScope scope;
    bool granted;
  };
  const Case cases[] = {
      {"roll.kestrine-cache/sub", CacheClaimMode::kLease, CacheClaimScope::kSubtree, true},
      {"roll.kestrine-cache", CacheClaimMode::kLease, CacheClaimScope::kExact, false},
      {"roll.kestrine-cache/a.png", CacheClaimMode::kWrite, CacheClaimScope::kSubtree, false},
      {"roll.kestrine-cache/a.png", CacheClaimMode::kInUse, CacheClaimScope::kSubtree, false},
      {"roll.kestrine-cache/a.png", CacheClaimMode::kWrite, CacheClaimScope::kExact, true},
      {"roll.kestrine-cache/a.png", static_cast<CacheClaimMode>(3), CacheClaimScope::kExact, false},
      {"../escape", CacheClaimMode::kInUse, CacheClaimScope::kExact, false},
      {"", CacheClaimMode::kLease, CacheClaimScope::kSubtree, false},
  };
  for (const auto& c : cases) {
    CachePathClaim claim = registry->Claim(c.path, c.mode, c.scope);
    EXPECT_EQ(!claim.empty(), c.granted) << c.path;
  }
  EXPECT_TRUE(registry->Empty());  // every granted claim above was released with its handle
}

TEST(CachePathClaims, FlagsFollowCountsKeysAndSubtrees) {
  auto registry = CachePathClaimRegistry::Create();
  const std::vector<std::string> paths = {
      "Roll.kestrine-cache/thumbs/1.png",  // under the lease, spelled in another case
      "roll.kestrine-cache",               // the leased folder itself
      "roll.kestrine-cache-other/1.png",   // only begins with the folder's name
      "roll.kestrine-cache/a.png",
      "elsewhere/a.png",
      "../unsafe",
  };
  CachePathClaim lease = registry->Claim("roll.KESTRINE-cache", CacheClaimMode::kLease, CacheClaimScope::kSubtree);
  ASSERT_FALSE(lease.empty());
  EXPECT_EQ(lease.key(), "roll.kestrine-cache");
  CachePathClaim use1 = registry->Claim("ROLL.kestrine-cache/a.png", CacheClaimMode::kInUse, CacheClaimScope::kExact);
  CachePathClaim use2 = registry->Claim("roll.kestrine-cache/a.png", CacheClaimMode::kInUse, CacheClaimScope::kExact);
  CachePathClaim write = registry->Claim("elsewhere/a.png", CacheClaimMode::kWrite, CacheClaimScope::kExact);
  EXPECT_EQ(FlagsOf(*registry, paths),
            (std::vector<Flags>{{true, false, false},
                                {true, false, false},
                                {false, false, false},
                                {true, true, false},
                                {false, false, true},
                                {true, true, true}}));
  use1.Release();
  use1.Release();  // harmless
  EXPECT_TRUE(FlagsOf(*registry, {"roll.kestrine-cache/a.png"})[0].inUse);
  use2 = CachePathClaim();  // overwriting releases
  lease = registry->Claim("other.kestrine-cache", CacheClaimMode::kLease, CacheClaimScope::kSubtree);
  EXPECT_EQ(FlagsOf(*registry, {"roll.kestrine-cache/a.png"})[0], (Flags{false, false, false}));
  CachePathClaim moved = std::move(write);
  EXPECT_TRUE(write.empty());
  EXPECT_TRUE(FlagsOf(*registry, {"elsewhere/a.png"})[0].beingWritten);
  moved.Release();
  lease.Release();
  EXPECT_TRUE(registry->Empty());
}

TEST(CachePathClaims, AnnotationOnlyAddsFlags) {
  auto registry = CachePathClaimRegistry::Create();
  std::vector<CacheInventoryEntry> entries(1);
  entries[0].path = "x/y";
  entries[0].inUse = true;
  const auto annotated = registry->Annotate(entries);
  EXPECT_TRUE(annotated[0].inUse);
}

TEST(CachePathClaims, AClaimKeepsItsRegistryAlive) {
  CachePathClaim claim;
  {
    auto registry = CachePathClaimRegistry::Create();
    claim = registry->Claim("a.kestrine-cache", CacheClaimMode::kLease, CacheClaimScope::kSubtree);
  }
  EXPECT_FALSE(claim.empty());
  claim.Release();
  EXPECT_TRUE(claim.empty());
}

TEST(CacheLeaseFiles, NamesAndFolders) {
  const std::string name = MakeCacheLeaseFileName();
  EXPECT_EQ(name.size(), 41u);
  EXPECT_TRUE(IsCacheLeaseFileName(name)) << name;
  EXPECT_NE(name, MakeCacheLeaseFileName());
  EXPECT_TRUE(IsCacheLeaseFileName("0f8fad5b-d9cb-469f-a165-70867728950e.lock"));
  EXPECT_FALSE(IsCacheLeaseFileName("0F8FAD5B-D9CB-469F-A165-70867728950E.lock"));
  EXPECT_FALSE(IsCacheLeaseFileName("{0f8fad5b-d9cb-469f-a165-70867728950e}.lock"));
  EXPECT_FALSE(IsCacheLeaseFileName("0f8fad5b-d9cb-469f-a165-70867728950e.lok"));
  EXPECT_FALSE(IsCacheLeaseFileName("0f8fad5bd9cb-469f-a165-70867728950e-.lock"));
  EXPECT_EQ(CacheLeaseFolder("/c", "roll.kestrine-cache"),
            std::filesystem::path("/c/.kestrine-cache-control/leases/roll.kestrine-cache"));
  EXPECT_FALSE(CacheLeaseFolder("/c", "a/roll.kestrine-cache"));
}

}  // namespace
}  // namespace vell

// Cache catalog at 10,000 and 200,000 entries: load, commit, claim
// annotation and reclaim selection, against the floor of a plain sequential
// read and write of the same bytes. Times are per operation; "MB/s" counters
// come from the catalog's byte size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_path_claims.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "cache/cache_size_policy.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kRootId = "default-cache-root-v1";

// Entries as short as 200,000 of them must be to fit the 16 MiB text bound
// (about 80 bytes each once serialised), which real paths of roll cache
// folders exceed: in practice the byte bound binds first.
std::vector<vell::CacheInventoryEntry> MakeEntries(int count) {
  std::vector<vell::CacheInventoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    vell::CacheInventoryEntry entry;
    std::string path = "t/";
    path.append(std::to_string(i));
    entry.path = path;
    entry.category = static_cast<vell::CacheCategory>(i % 6);
    entry.bytes = 100 + static_cast<std::uint64_t>(i % 900);
    entry.lastAccessUnixMs = 100000 + (i * 7919LL) % 800000;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A cache root holding a catalog of `count` entries, removed at the end.
class BenchRoot {
 public:
  explicit BenchRoot(int count) : entries(MakeEntries(count)) {
    std::string pattern = (fs::temp_directory_path() / "vell-cache-bench-XXXXXX").string();
    root = fs::path(::mkdtemp(pattern.data()));
    vell::EnsureCacheRoot(root, kRootId);
    vell::CacheRootLock lock(root);
    lock.TryLock(0, false);
    const auto committed = vell::CommitCacheCatalog({root, kRootId}, entries, lock);
    if (committed.status != vell::kCatalogOk) {
      std::fprintf(stderr, "catalog commit failed: %s\n", committed.reason.c_str());
      std::abort();
    }
    bytes = static_cast<std::int64_t>(fs::file_size(vell::CacheCatalogPath(root)));
  }
  ~BenchRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::vector<vell::CacheInventoryEntry> entries;
  std::int64_t bytes = 0;
};

void Report(benchmark::State& state, std::int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["catalog_bytes"] = static_cast<double>(bytes);
}

void BM_CatalogLoad(benchmark::State& state) {
  BenchRoot bench(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = vell::LoadCacheCatalog({bench.root, kRootId});
    if (result.status != vell::kCatalogOk) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(result);
  }
  Report(state, bench.bytes);
}

void BM_CatalogCommit(benchmark::State& state) {
  BenchRoot bench(static_cast<int>(state.range(0)));
  vell::CacheRootLock lock(bench.root);
  lock.TryLock(0, false);
  for (auto _ : state) {
    auto result = vell::CommitCacheCatalog({bench.root, kRootId}, bench.entries, lock);
    if (result.status != vell::kCatalogOk) state.SkipWithError("commit failed");
  }
  Report(state, bench.bytes);
}

void BM_PlainRead(benchmark::State& state) {
  BenchRoot bench(static_cast<int>(state.range(0)));
  std::string buffer(static_cast<std::size_t>(bench.bytes), '\0');
  for (auto _ : state) {
    const int fd = ::open(vell::CacheCatalogPath(bench.root).c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t have = 0;
    while (have < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(state, bench.bytes);
}

void BM_PlainWrite(benchmark::State& state) {
  BenchRoot bench(static_cast<int>(state.range(0)));
  const std::string buffer(static_cast<std::size_t>(bench.bytes), 'x');
  const fs::path path = bench.root / "plain-write.bin";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t wrote = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::fsync(fd);
    ::close(fd);
  }
  Report(state, bench.bytes);
}

void BM_Annotate(benchmark::State& state) {
  const auto entries = MakeEntries(static_cast<int>(state.range(0)));
  auto registry = vell::CachePathClaimRegistry::Create();
  std::vector<vell::CachePathClaim> claims;
  for (int i = 0; i < 8; ++i) {
    const std::string folder = std::string("t/").append(std::to_string(i * 1000));
    claims.push_back(registry->Claim(folder, vell::CacheClaimMode::kLease, vell::CacheClaimScope::kSubtree));
  }
  for (int i = 0; i < 64; ++i) {
    claims.push_back(registry->Claim(entries[static_cast<std::size_t>(i) * 7].path, vell::CacheClaimMode::kWrite,
                                     vell::CacheClaimScope::kExact));
  }
  for (auto _ : state) {
    auto annotated = registry->Annotate(entries);
    benchmark::DoNotOptimize(annotated);
  }
}

void BM_SelectReclaimCandidates(benchmark::State& state) {
  const auto entries = MakeEntries(static_cast<int>(state.range(0)));
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += entry.bytes;
  for (auto _ : state) {
    auto selection = vell::SelectReclaimCandidates(entries, total / 100);
    benchmark::DoNotOptimize(selection);
  }
}

}  // namespace

BENCHMARK(BM_CatalogLoad)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogCommit)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Annotate)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectReclaimCandidates)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

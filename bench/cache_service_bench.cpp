// Cache service at 10,000 and 200,000 catalog entries: insert (a waiting
// admission, a 1 MiB write through the durable layer, publication), lookup
// (a use note that flushes into the catalog) and eviction (a waiting
// admission that reclaims 1 % of the entries and rescans the root), against
// the floor of a plain durable write of the same 1 MiB file. Times are per
// operation.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "cache/cache_volume_probe.h"
#include "cache/service/cache_service.h"
#include "foundation/files/atomic_file_replacement.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kRootId = "default-cache-root-v1";
constexpr std::uint64_t kTwoTerabytes = 2'000'000'000'000ULL;
// What the evicted 1 % hold in all: more than the 5 GiB margin above the
// reserve, less than the 55 GiB floor, so that exactly they are missing.
constexpr std::uint64_t kEvictedBytes = 8ULL << 30;
const std::vector<std::uint8_t> kPayload(1 << 20, 0x5a);

struct Root {
  fs::path base;
  fs::path root;
  Root() {
    char pattern[] = "/tmp/vell-cache-service-bench-XXXXXX";
    base = ::mkdtemp(pattern);
    root = base / "derived_projects";
    vell::EnsureCacheRoot(root, kRootId);
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

std::string Numbered(const char* prefix, int i) {
  std::string text(prefix);
  text.append(std::to_string(i));
  return text;
}

void Commit(const fs::path& root, const std::vector<vell::CacheInventoryEntry>& entries) {
  vell::CacheRootLock lock(root);
  if (!lock.TryLock(5000, false)) std::abort();
  const vell::CacheCatalogResult committed = vell::CommitCacheCatalog({root, kRootId}, entries, lock);
  if (committed.status != vell::kCatalogOk) {
    std::fprintf(stderr, "catalog commit failed: %s\n", committed.reason.c_str());
    std::abort();
  }
}

std::vector<vell::CacheInventoryEntry> CatalogOnlyEntries(int count) {
  std::vector<vell::CacheInventoryEntry> entries;
  for (int i = 0; i < count; ++i) {
    vell::CacheInventoryEntry entry;
    entry.path = Numbered("t/", i);
    entry.category = vell::CacheCategory::kOther;
    entry.bytes = 100;
    entry.lastAccessUnixMs = 100000 + i;
    entries.push_back(entry);
  }
  return entries;
}

// A volume with plenty of room, or, for eviction, exactly `short_bytes` too
// little room until the file `freed_when_missing` is gone.
class BenchProbe final : public vell::CacheVolumeProbe {
 public:
  BenchProbe(std::uint64_t available, std::uint64_t short_bytes, fs::path freed_when_missing)
      : available_(available), short_bytes_(short_bytes), freed_(std::move(freed_when_missing)) {}
  vell::CacheVolumeInfo Probe(const fs::path&) const override {
    std::uint64_t available = available_;
    struct stat st {};
    if (!freed_.empty() && ::lstat(freed_.c_str(), &st) != 0) available += short_bytes_;
    return {true, false, kTwoTerabytes, available, "bench-volume"};
  }

 private:
  std::uint64_t available_;
  std::uint64_t short_bytes_;
  fs::path freed_;
};

std::unique_ptr<vell::CacheService> MakeService(const Root& root, std::unique_ptr<vell::CacheVolumeProbe> probe,
                                                std::uint64_t custom_limit = 0) {
  std::unique_ptr<QSettings> settings;
  if (custom_limit != 0) {
    settings = std::make_unique<QSettings>(QString::fromStdString((root.base / "settings.ini").string()),
                                           QSettings::IniFormat);
    settings->setValue(vell::CacheSettingsKey("schema"), 1);
    settings->setValue(vell::CacheSettingsKey("mode"), "custom_limit");
    settings->setValue(vell::CacheSettingsKey("customLimitBytes"), QVariant::fromValue<quint64>(custom_limit));
  }
  return std::make_unique<vell::CacheService>(std::move(settings), std::move(probe), root.root);
}

void BM_PlainDurableWrite(benchmark::State& state) {
  Root root;
  fs::create_directories(root.root / "r.kestrine-cache/preview");
  const fs::path target = root.root / "r.kestrine-cache/preview/p.bin";
  std::string error;
  for (auto _ : state) {
    if (vell::ReplaceFileAtomically(target, kPayload, nullptr, &error) < vell::kReplaced) state.SkipWithError("write");
  }
}
BENCHMARK(BM_PlainDurableWrite)->Unit(benchmark::kMillisecond);

void BM_Insert(benchmark::State& state) {
  Root root;
  // One entry short: the published file makes the count.
  Commit(root.root, CatalogOnlyEntries(static_cast<int>(state.range(0)) - 1));
  auto service = MakeService(root, std::make_unique<BenchProbe>(1'000'000'000'000ULL, 0, fs::path()));
  const fs::path target = root.root / "r.kestrine-cache/preview/p.bin";
  std::string error;
  for (auto _ : state) {
    auto ticket = service->AdmitWrite(target, kPayload.size(), &error);
    if (!ticket) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (vell::ReplaceFileAtomically(target, kPayload, nullptr, &error) < vell::kReplaced) state.SkipWithError("write");
    ticket->Publish(kPayload.size());
  }
}
BENCHMARK(BM_Insert)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LookupFlush(benchmark::State& state) {
  Root root;
  const int count = static_cast<int>(state.range(0));
  Commit(root.root, CatalogOnlyEntries(count - 1));
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh service has never flushed, so its first note does.
    auto service = MakeService(root, std::make_unique<BenchProbe>(1'000'000'000'000ULL, 0, fs::path()));
    state.ResumeTiming();
    service->NoteCachePathUse(root.root / Numbered("t/", count / 2));
  }
}
BENCHMARK(BM_LookupFlush)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_EvictionOnePercent(benchmark::State& state) {
  Root root;
  const int count = static_cast<int>(state.range(0));
  const int evicted = count / 100;
  const std::uint64_t big_bytes = kEvictedBytes / static_cast<std::uint64_t>(evicted);
  // The oldest 1 % are large sparse temporary files, the rest one-byte
  // files; all real, so the rescan walks them all. Paths are short so that
  // 200,000 entries fit the catalog's 16 MiB.
  std::vector<vell::CacheInventoryEntry> entries;
  for (int i = 0; i < count; ++i) {
    vell::CacheInventoryEntry entry;
    const bool big = i < evicted;
    entry.path = big ? fs::path("tmp") / Numbered("b", i) : fs::path(Numbered("s", i / 1000)) / Numbered("", i);
    entry.category = big ? vell::CacheCategory::kTemporary : vell::CacheCategory::kOther;
    entry.bytes = big ? big_bytes : 1;
    entry.lastAccessUnixMs = 1000 + i;
    entries.push_back(entry);
  }
  auto make_files = [&](bool small_ones) {
    for (const vell::CacheInventoryEntry& entry : entries) {
      const bool big = entry.bytes == big_bytes;
      if (big == small_ones) continue;
      const fs::path path = root.root / entry.path;
      fs::create_directories(path.parent_path());
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
      // Old modification times keep the rescanned catalog as short as the
      // seeded one, within the catalog's 16 MiB at 200,000 entries.
      const struct timespec times[2] = {{1, 0}, {1, 0}};
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(entry.bytes)) != 0 || ::futimens(fd, times) != 0) {
        std::abort();
      }
      ::close(fd);
    }
  };
  make_files(true);
  // Free space exactly the evicted bytes short of the reserve floor (50 GiB
  // reserve and a 5 GiB margin on 2 TB) for a 1 MiB durable write.
  const std::uint64_t shortfall = static_cast<std::uint64_t>(evicted) * big_bytes;
  const std::uint64_t floor_bytes = 53687091200ULL + 5368709120ULL;
  const std::uint64_t available = floor_bytes + kPayload.size() - shortfall;
  const fs::path target = root.root / "w/d.bin";
  std::string error;
  for (auto _ : state) {
    state.PauseTiming();
    make_files(false);
    Commit(root.root, entries);
    auto service = MakeService(root,
                               std::make_unique<BenchProbe>(available, shortfall, root.root / entries[0].path),
                               1ULL << 40);
    state.ResumeTiming();
    auto ticket = service->AdmitWrite(target, kPayload.size(), &error);
    if (!ticket) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.PauseTiming();
    ticket.reset();
    const vell::CacheCatalogResult after = vell::LoadCacheCatalog({root.root, kRootId});
    if (after.status != vell::kCatalogOk ||
        after.catalog.entries.size() != entries.size() - static_cast<std::size_t>(evicted)) {
      state.SkipWithError("the admission did not evict 1 %");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EvictionOnePercent)->Arg(10000)->Arg(200000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

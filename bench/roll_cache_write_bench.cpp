// Roll cache writes of large images: 36 synthetic float RGB frames (6000 x
// 4000, 288 MB each; width, height and count are the arguments) written
// through WriteCacheBatch one entry per call, once with no cache write
// authority and once with a cache service installed as the authority over a
// 10,000-entry catalog, against the floor of a plain write of the same bytes
// with one fsync per file. Each reports MB/s (decimal megabytes per second).
// Also ReadAnalysisNpy of a 4096 x 4096 analysis array against a plain read
// of the same file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSettings>

#include <opencv2/core.hpp>

#include "bench/program_thread_settings.h"
#include "cache/cache_catalog.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "cache/cache_volume_probe.h"
#include "cache/roll/analysis_array_cache.h"
#include "cache/roll/cache_file_writes.h"
#include "cache/roll/cache_write_authority.h"
#include "cache/roll/roll_cache_layout.h"
#include "cache/service/cache_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kRootId = "default-cache-root-v1";

struct Scratch {
  fs::path base;
  Scratch() {
    char pattern[] = "/tmp/vell-roll-write-bench-XXXXXX";
    base = ::mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

class RoomyProbe final : public vell::CacheVolumeProbe {
 public:
  vell::CacheVolumeInfo Probe(const fs::path&) const override {
    return {true, false, 4'000'000'000'000ULL, 2'000'000'000'000ULL, "bench-volume"};
  }
};

cv::Mat SyntheticFrame(int width, int height) {
  cv::Mat frame(height, width, CV_32FC3);
  cv::randu(frame, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  return frame;
}

std::string FrameName(int i) {
  std::string name = "frame";
  name += std::to_string(i);
  name += ".raw";
  return name;
}

void Report(benchmark::State& state, double seconds, std::uint64_t bytes) {
  state.SetIterationTime(seconds);
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["seconds"] = seconds;
}

// The floor: the same bytes written to fresh files, one fsync each.
void BM_PlainWriteFloor(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int frames = static_cast<int>(state.range(2));
  const cv::Mat frame = SyntheticFrame(width, height);
  const std::size_t bytes = frame.total() * frame.elemSize();
  for (auto _ : state) {
    Scratch scratch;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      const int fd = ::open((scratch.base / FrameName(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) std::abort();
      std::size_t done = 0;
      while (done < bytes) {
        const ssize_t wrote = ::write(fd, frame.data + done, std::min<std::size_t>(bytes - done, 1 << 30));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
      }
      if (::fsync(fd) != 0) std::abort();
      ::close(fd);
    }
    Report(state, std::chrono::duration<double>(Clock::now() - start).count(), bytes * frames);
  }
}

void WriteFrames(benchmark::State& state, bool with_authority) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int frames = static_cast<int>(state.range(2));
  const cv::Mat frame = SyntheticFrame(width, height);
  const std::uint64_t bytes = frame.total() * frame.elemSize();
  for (auto _ : state) {
    Scratch scratch;
    const fs::path root = scratch.base / "derived_projects";
    std::unique_ptr<vell::CacheService> service;
    std::optional<vell::CacheWriteAuthorityInstallation> installed;
    if (with_authority) {
      if (vell::EnsureCacheRoot(root, kRootId) != vell::kCacheRootReady) std::abort();
      std::vector<vell::CacheInventoryEntry> entries;
      for (int i = 0; i < 10000; ++i) {
        vell::CacheInventoryEntry entry;
        entry.path = "old/t" + std::to_string(i);
        entry.category = vell::CacheCategory::kOther;
        entry.bytes = 100;
        entry.lastAccessUnixMs = 100000 + i;
        entries.push_back(entry);
      }
      {
        vell::CacheRootLock lock(root);
        if (!lock.TryLock(5000, false) ||
            vell::CommitCacheCatalog({root, kRootId}, entries, lock).status != vell::kCatalogOk) {
          std::abort();
        }
      }
      service = std::make_unique<vell::CacheService>(nullptr, std::make_unique<RoomyProbe>(), root);
      installed = vell::CacheWriteAuthorityInstallation::Install(service.get());
      if (!installed) std::abort();
    }
    const fs::path preview = vell::RollCachePreviewDir(root / "r-0000000000000000.kestrine-cache");
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      std::string error;
      if (!vell::WriteCacheBatch({{preview / FrameName(i), std::string(), frame}}, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    Report(state, std::chrono::duration<double>(Clock::now() - start).count(), bytes * frames);
    if (installed) installed->Retire();
  }
}

void BM_WriteCacheBatchNoAuthority(benchmark::State& state) { WriteFrames(state, false); }
void BM_WriteCacheBatchWithCoordinator(benchmark::State& state) { WriteFrames(state, true); }

BENCHMARK(BM_PlainWriteFloor)->Args({6000, 4000, 36})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteCacheBatchNoAuthority)
    ->Args({6000, 4000, 36})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteCacheBatchWithCoordinator)
    ->Args({6000, 4000, 36})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

struct AnalysisFile {
  Scratch scratch;
  fs::path roll;
  std::string name = "a.npy";
  AnalysisFile() : roll(scratch.base / "r") {
    if (!vell::WriteAnalysisNpy(roll, name, SyntheticFrame(4096, 4096))) std::abort();
  }
};

void BM_ReadAnalysisNpy(benchmark::State& state) {
  AnalysisFile file;
  for (auto _ : state) {
    cv::Mat out;
    if (!vell::ReadAnalysisNpy(file.roll, file.name, &out)) std::abort();
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * 4096LL * 4096LL * 12LL);
}

void BM_PlainReadOfTheSameFile(benchmark::State& state) {
  AnalysisFile file;
  const fs::path path = vell::RollCacheAnalysisDir(file.roll) / file.name;
  const std::size_t size = fs::file_size(path);
  for (auto _ : state) {
    std::vector<char> buffer(size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd, buffer.data() + done, size - done);
      if (got <= 0) std::abort();
      done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 4096LL * 4096LL * 12LL);
}

BENCHMARK(BM_ReadAnalysisNpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadOfTheSameFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Shared in-memory image caches under 8 threads, next to the plainest
// alternative: a mutex-guarded std::unordered_map lookup of the same keys.
// Events are built as in production but held in a per-thread capture that is
// dropped regularly, so the figures leave out writing the log.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "cache/residency/cache_residency_manager.h"
#include "cache/residency/keyed_image_cache.h"
#include "foundation/diagnostics/structured_event_log.h"

namespace {

constexpr int kThreads = 8;
constexpr int kDomainEntries = 128;

// 4096 distinct keys shaped like preview keys; the first 128 fill a domain.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> made;
    for (int i = 0; i < 4096; ++i) {
      std::string key = "roll-0042|frame-";
      key += std::to_string(i);
      key += "|display|fit-1024";
      made.push_back(key);
    }
    return made;
  }();
  return keys;
}

const cv::Mat& SmallImage() {
  static const cv::Mat image(16, 16, CV_8UC3, cv::Scalar(1, 2, 3));
  return image;
}

// Holds a thread's events back and drops them now and then.
class QuietEvents {
 public:
  void Tick() {
    if (++count_ % 1024 == 0) scope_.events().clear();
  }

 private:
  vell::EventCaptureScope scope_;
  std::size_t count_ = 0;
};

vell::CacheResidencyManager& Domain() {
  static vell::CacheResidencyManager* const domain = [] {
    vell::CacheResidencyConfig config;
    config.category = "cache.preview";
    config.cacheDomain = "display_rgb8";
    config.entryLimit = kDomainEntries;
    config.spillFormat = vell::ResidencySpillFormat::kPngRgb8;
    auto* created = new vell::CacheResidencyManager(config, 1ull << 30);
    vell::EventCaptureScope quiet;
    for (int i = 0; i < kDomainEntries; ++i) created->Store(Keys()[std::size_t(i)], SmallImage(), 1);
    return created;
  }();
  return *domain;
}

void BM_ResidencyFindOrClaimHit(benchmark::State& state) {
  vell::CacheResidencyManager& domain = Domain();
  const auto& keys = Keys();
  QuietEvents quiet;
  std::size_t i = std::size_t(state.thread_index()) * 17;
  for (auto _ : state) {
    bool claimed = false;
    cv::Mat image = domain.FindOrClaim(keys[i++ % kDomainEntries], true, &claimed, nullptr,
                                       vell::kNoResidencyDeadline, {}, nullptr, 0, 0, false);
    benchmark::DoNotOptimize(image.data);
    quiet.Tick();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResidencyFindOrClaimHit)->Threads(1)->Threads(kThreads)->UseRealTime();

// Keys beyond the entry limit: every store trims the least recently used.
void BM_ResidencyStoreWithTrim(benchmark::State& state) {
  vell::CacheResidencyManager& domain = Domain();
  const auto& keys = Keys();
  QuietEvents quiet;
  std::size_t i = std::size_t(state.thread_index()) * 512;
  for (auto _ : state) {
    benchmark::DoNotOptimize(domain.Store(keys[i++ % keys.size()], SmallImage(), 1));
    quiet.Tick();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResidencyStoreWithTrim)->Threads(1)->Threads(kThreads)->UseRealTime();

vell::KeyedImageCache& AnalysisCache() {
  static vell::KeyedImageCache* const cache = [] {
    auto* created = new vell::KeyedImageCache(1ull << 30, vell::KeyedImageCache::kNoEntryLimit);
    for (int i = 0; i < kDomainEntries; ++i) {
      const std::string& key = Keys()[std::size_t(i)];
      bool producer = false;
      std::uint64_t token = 0;
      created->FindOrAwait(key, &producer, &token, nullptr, false);
      created->Insert(key, SmallImage(), token, "disk");
      created->AbandonPending(key, token);
    }
    return created;
  }();
  return *cache;
}

void BM_KeyedImageCacheFindOrAwaitHit(benchmark::State& state) {
  vell::KeyedImageCache& cache = AnalysisCache();
  const auto& keys = Keys();
  std::size_t i = std::size_t(state.thread_index()) * 17;
  for (auto _ : state) {
    bool producer = false;
    cv::Mat image = cache.FindOrAwait(keys[i++ % kDomainEntries], &producer, nullptr, nullptr, true);
    benchmark::DoNotOptimize(image.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyedImageCacheFindOrAwaitHit)->Threads(1)->Threads(kThreads)->UseRealTime();

struct GuardedMap {
  std::mutex mutex;
  std::unordered_map<std::string, cv::Mat> map;
};

GuardedMap& Baseline() {
  static GuardedMap* const baseline = [] {
    auto* created = new GuardedMap();
    for (int i = 0; i < kDomainEntries; ++i) created->map.emplace(Keys()[std::size_t(i)], SmallImage());
    return created;
  }();
  return *baseline;
}

void BM_MutexGuardedMapLookup(benchmark::State& state) {
  GuardedMap& baseline = Baseline();
  const auto& keys = Keys();
  std::size_t i = std::size_t(state.thread_index()) * 17;
  for (auto _ : state) {
    cv::Mat image;
    {
      std::lock_guard<std::mutex> lock(baseline.mutex);
      const auto found = baseline.map.find(keys[i++ % kDomainEntries]);
      if (found != baseline.map.end()) image = found->second;
    }
    benchmark::DoNotOptimize(image.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexGuardedMapLookup)->Threads(1)->Threads(kThreads)->UseRealTime();

}  // namespace

// Producers, waiters, clears and budget changes on one keyed image cache,
// one residency domain and one pending spill pool at once. Run under
// ThreadSanitizer (tools/build.sh tsan) to check the locking; in every build
// it checks that no waiter is left blocked and the books balance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cache/residency/cache_residency_manager.h"
#include "cache/residency/keyed_image_cache.h"
#include "cache/residency/pending_spill_pool.h"
#include "foundation/diagnostics/structured_event_log.h"

namespace vell {
namespace {

using namespace std::chrono_literals;

constexpr int kWorkers = 6;
constexpr int kRounds = 1500;
constexpr int kKeys = 8;

// Runs the bodies on their own threads; a thread still running after the
// time limit means a waiter was left blocked, and the process is stopped so
// that the run does not hang.
void RunAll(const std::vector<std::function<void()>>& bodies) {
  std::vector<std::future<void>> running;
  for (const auto& body : bodies) {
    running.push_back(std::async(std::launch::async, [body] {
      // Keeps the many events of the run out of the log.
      EventCaptureScope quiet;
      body();
    }));
  }
  const auto limit = std::chrono::steady_clock::now() + 120s;
  for (auto& thread : running) {
    if (thread.wait_until(limit) != std::future_status::ready) {
      std::fprintf(stderr, "a cache waiter is still blocked after the time limit\n");
      std::abort();
    }
    thread.get();
  }
}

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
  return keys;
}

cv::Mat Image(std::mt19937& random) {
  const int side = 1 + static_cast<int>(random() % 16);
  return cv::Mat(side, side, CV_8UC3, cv::Scalar(1));
}

TEST(ResidencyStressTest, ResidencyDomainUnderProducersWaitersClearsAndBudgets) {
  CacheResidencyConfig config;
  config.category = "cache.preview";
  config.cacheDomain = "stress";
  config.entryLimit = 5;
  config.spillFormat = ResidencySpillFormat::kPngRgb8;
  CacheResidencyManager manager(config, 2000);
  std::atomic<int> produced{0};
  std::atomic<int> hits{0};

  std::vector<std::function<void()>> bodies;
  for (int w = 0; w < kWorkers; ++w) {
    bodies.push_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w + 1));
      for (int round = 0; round < kRounds; ++round) {
        const std::string& key = Keys()[random() % kKeys];
        bool claimed = false;
        std::uint64_t token = 0;
        std::int32_t outcome = 0;
        const int mode = static_cast<int>(random() % 4);
        const std::int64_t deadline = mode == 1 ? ResidencyDeadlineAfter(2ms) : kNoResidencyDeadline;
        CacheResidencyManager::CancelCheck cancel;
        if (mode == 2) cancel = [&random] { return random() % 3 == 0; };
        const cv::Mat got =
            manager.FindOrClaim(key, mode != 3, &claimed, &token, deadline, cancel, &outcome, 0, 0, false);
        if (!got.empty()) ++hits;
        if (claimed) {
          ResidencyClaimGuard guard(manager, key, token);
          try {
            if (random() % 7 == 0) throw std::runtime_error("producer failed");
            const std::int32_t stored = manager.Store(key, Image(random), token);
            EXPECT_TRUE(stored == kStoreStored || stored == kStoreRefusedStale) << stored;
            ++produced;
          } catch (const std::runtime_error&) {
          }
        }
        if (round % 50 == 0) manager.Peek(key);
      }
    });
  }
  bodies.push_back([&] {
    for (int i = 0; i < 300; ++i) {
      manager.ClearDomain(i % 2 == 0 ? "main_invalidate" : nullptr);
      std::this_thread::sleep_for(200us);
    }
  });
  bodies.push_back([&] {
    std::mt19937 random(99);
    for (int i = 0; i < 300; ++i) {
      manager.SetByteBudget(random() % 3000);
      manager.ReclaimBytes(random() % 1000);
      std::this_thread::sleep_for(200us);
    }
  });
  RunAll(bodies);
  EXPECT_GT(produced.load(), 0);
  EXPECT_GT(hits.load(), 0);
  // Every claim was released: every key can be claimed afresh.
  for (int k = 0; k < kKeys; ++k) {
    const std::string& key = Keys()[k];
    if (!manager.Peek(key).empty()) continue;
    bool claimed = false;
    std::uint64_t token = 0;
    manager.FindOrClaim(key, false, &claimed, &token, kNoResidencyDeadline, {}, nullptr, 0, 0, false);
    EXPECT_TRUE(claimed) << key;
  }
  EXPECT_LE(manager.EntryCount(), 5u);
}

TEST(ResidencyStressTest, KeyedImageCacheUnderProducersWaitersClearsAndBudgets) {
  KeyedImageCache cache(2000, 6, [](const KeyedImageCacheEvent&) {});
  std::atomic<int> produced{0};
  std::vector<std::function<void()>> bodies;
  for (int w = 0; w < kWorkers; ++w) {
    bodies.push_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w + 11));
      for (int round = 0; round < kRounds; ++round) {
        const std::string& key = Keys()[random() % kKeys];
        bool producer = false;
        std::uint64_t token = 0;
        cache.FindOrAwait(key, &producer, &token, nullptr, random() % 4 != 0);
        if (!producer) continue;
        KeyedImageProducerGuard guard(cache, key, token);
        if (random() % 7 == 0) continue;  // leaves without an insert
        cache.Insert(key, Image(random), token, "disk");
        ++produced;
      }
    });
  }
  bodies.push_back([&] {
    for (int i = 0; i < 300; ++i) {
      cache.Clear();
      std::this_thread::sleep_for(200us);
    }
  });
  bodies.push_back([&] {
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
      cache.SetByteBudget(random() % 3000);
      std::this_thread::sleep_for(200us);
    }
  });
  RunAll(bodies);
  EXPECT_GT(produced.load(), 0);
  for (int k = 0; k < kKeys; ++k) {
    const std::string& key = Keys()[k];
    bool producer = false;
    const cv::Mat image = cache.FindOrAwait(key, &producer, nullptr, nullptr, false);
    EXPECT_TRUE(producer || !image.empty()) << key;
  }
}

TEST(ResidencyStressTest, PendingSpillPoolUnderWritersAndLimitChanges) {
  constexpr std::uint64_t kTotal = 1 << 20;
  auto budget =
      std::make_shared<MemoryBudget>(kTotal, std::array<std::uint64_t, kMemoryTierCount>{kTotal, kTotal, kTotal, kTotal});
  auto pool = std::make_shared<PendingSpillPool>(1000, budget);
  std::vector<std::function<void()>> bodies;
  for (int w = 0; w < kWorkers; ++w) {
    bodies.push_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w + 21));
      for (int round = 0; round < kRounds; ++round) {
        MemoryAdmissionLease lease = AcquireMemoryAdmissionLease(pool, 1 + random() % 600);
        MemoryAdmissionLease handedOn = std::move(lease);  // travels with its write
        if (random() % 2 == 0) handedOn.Release();
      }
    });
  }
  bodies.push_back([&] {
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
      pool->SetLimit(random() % 2000);
      std::this_thread::sleep_for(200us);
    }
    pool->SetLimit(0);
  });
  RunAll(bodies);
  EXPECT_EQ(pool->Used(), 0u);
  EXPECT_EQ(budget->Snapshot().reserved, 0u);
}

}  // namespace
}  // namespace vell

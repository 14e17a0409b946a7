#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cache/service/cache_service.h"
#include "tests/cache/service/cache_service_fixture.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheServiceFixture;

// Writers admitting, publishing, abandoning and dropping tickets, lease
// holders, scratch reclaims and use notes run against policy changes; every
// counter must come back to 0.
TEST(CacheServiceStress, ConcurrentWritersLeasesReclaimAndPolicyChanges) {
  CacheServiceFixture fixture;
  auto service = std::make_unique<CacheService>(
      nullptr, std::make_unique<cache_test::FakeVolumeProbe>(fixture.facts()), fixture.root());
  constexpr int kWriters = 4;
  constexpr int kRounds = 30;
  std::atomic<int> admitted{0};
  std::atomic<bool> writers_done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const fs::path target = fixture.root() / cache_test::Numbered("w", w).append(".kestrine-cache") / "thumbs" /
                                cache_test::Numbered("f", i % 5).append(".jpg");
        std::string error;
        std::unique_ptr<CacheWriteTicket> ticket;
        switch (i % 4) {
          case 0:
            ticket = service->AdmitWrite(target, 64, &error);
            break;
          case 1:
            ticket = service->TryAdmitWrite(target, 64, &error);
            break;
          case 2:
            ticket = service->TryAdmitOptionalWrite(target, 64, &error);
            break;
          default:
            ticket = service->AdmitWriteBatch({{target, 32}, {target.parent_path() / "extra.jpg", 32}}, &error);
            break;
        }
        if (!ticket) continue;
        ++admitted;
        switch ((i + w) % 3) {
          case 0:
            cache_test::WriteFile(target, std::string(64, 'x'));
            ticket->Publish(64);
            break;
          case 1:
            EXPECT_TRUE(ticket->Abandon());
            break;
          default:
            ticket.reset();  // dropped unused
            break;
        }
        service->NoteCachePathUse(target);
      }
    });
  }
  threads.emplace_back([&] {
    const ScratchReclaimCallback reclaim = service->MakeScratchReclaimCallback();
    while (!writers_done.load()) {
      bool busy = false;
      std::optional<CacheLease> lease = service->AcquireLease("w0.kestrine-cache", &busy);
      reclaim(fixture.folder(), 3'000'000'000'000ULL);
      lease.reset();
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    const char* modes[] = {"custom_limit", "automatic", "off", "automatic"};
    int k = 0;
    while (!writers_done.load()) {
      service->SetPolicyMode(modes[k++ % 4]);
      service->SetCustomLimitBytes(1073741824ULL * static_cast<std::uint64_t>(1 + k % 3));
      (void)service->RootState();
      (void)service->totalBytes();
      std::this_thread::yield();
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writers_done = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(service->AdmissionsInProgress(), 0U);
  EXPECT_EQ(service->OutstandingWork(), 0U);
  EXPECT_TRUE(service->claimRegistry()->Empty());
}

}  // namespace
}  // namespace vell

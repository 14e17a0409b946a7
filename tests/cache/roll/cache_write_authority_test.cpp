#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cache/roll/cache_write_authority.h"
#include "tests/cache/roll/fake_cache_write_coordinator.h"

namespace vell {
namespace {

using cache_test::FakeCacheWriteCoordinator;

TEST(CacheWriteAuthority, LookupFindsNothingBeforeInstallationAndAfterRetirement) {
  EXPECT_EQ(LookupCacheWriteAuthority(), nullptr);
  FakeCacheWriteCoordinator coordinator;
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  ASSERT_TRUE(installed.has_value());
  auto proxy = LookupCacheWriteAuthority();
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->SupportsBatchAdmission());
  EXPECT_EQ(proxy->RootState().rootGeneration, 7u);
  installed->Retire();
  EXPECT_EQ(LookupCacheWriteAuthority(), nullptr);
}

TEST(CacheWriteAuthority, SecondInstallationFailsWhileTheFirstIsInstalled) {
  FakeCacheWriteCoordinator coordinator;
  auto first = CacheWriteAuthorityInstallation::Install(&coordinator);
  ASSERT_TRUE(first.has_value());
  std::string reason;
  EXPECT_FALSE(CacheWriteAuthorityInstallation::Install(&coordinator, &reason).has_value());
  EXPECT_EQ(reason, "cache_write_authority_already_installed");
  first->Retire();
  EXPECT_TRUE(CacheWriteAuthorityInstallation::Install(&coordinator).has_value());
}

TEST(CacheWriteAuthority, ProxyUsedAfterRetirementAnswersTheFailureTableWithoutCallingTheCoordinator) {
  FakeCacheWriteCoordinator coordinator;
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  auto proxy = LookupCacheWriteAuthority();
  ASSERT_NE(proxy, nullptr);
  installed->Retire();
  const std::vector<CacheWriteRequest> batch = {{"/c/a", 1}, {"/c/b", 1}};
  std::string reason;
  EXPECT_EQ(proxy->AdmitWrite("/c/a", 1, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_authority_unavailable");
  reason.clear();
  EXPECT_EQ(proxy->TryAdmitWrite("/c/a", 1, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_authority_unavailable");
  reason.clear();
  EXPECT_EQ(proxy->TryAdmitOptionalWrite("/c/a", 1, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_authority_unavailable");
  reason.clear();
  EXPECT_EQ(proxy->TryAdmitOptionalWriteBatch(batch, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_authority_unavailable");
  reason.clear();
  EXPECT_EQ(proxy->AdmitProjectFilmWrite("/b.kestrine", 1, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_authority_unavailable");
  reason.clear();
  EXPECT_EQ(proxy->AdmitWriteBatch(batch, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_coordinator_retired");
  reason.clear();
  EXPECT_EQ(proxy->TryAdmitWriteBatch(batch, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_coordinator_retired");
  EXPECT_EQ(proxy->AdmitWrite("/c/a", 1, nullptr), nullptr);  // no output is fine
  EXPECT_FALSE(proxy->SupportsBatchAdmission());
  proxy->NoteCachePathUse("/c/a");
  const CacheRootState state = proxy->RootState();
  EXPECT_FALSE(state.hasUsableRoot);
  EXPECT_EQ(state.rootGeneration, 0u);
  EXPECT_TRUE(coordinator.log->calls.empty());
}

TEST(CacheWriteAuthority, RetirementWaitsForAHeldTicketWhoseEndStillReachesTheCoordinator) {
  FakeCacheWriteCoordinator coordinator;
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  auto proxy = LookupCacheWriteAuthority();
  auto ticket = proxy->AdmitWrite("/c/a", 5, nullptr);
  ASSERT_NE(ticket, nullptr);
  proxy.reset();

  std::atomic<bool> retired{false};
  std::thread teardown([&] {
    installed->Retire();
    retired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(retired.load());
  EXPECT_EQ(LookupCacheWriteAuthority(), nullptr);
  // Publishing through the wrapper after retirement began still arrives,
  // exactly once.
  ticket->Publish(5);
  ticket->Publish(5);
  EXPECT_FALSE(retired.load());
  ticket.reset();
  teardown.join();
  EXPECT_TRUE(retired.load());
  ASSERT_EQ(coordinator.log->published.size(), 1u);
  EXPECT_EQ(coordinator.log->published[0], 5u);
}

TEST(CacheWriteAuthority, UnfinishedTicketReachesTheCoordinatorBeforeRetirementCompletes) {
  FakeCacheWriteCoordinator coordinator;
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  auto ticket = LookupCacheWriteAuthority()->TryAdmitWrite("/c/a", 5, nullptr);
  std::thread teardown([&] { installed->Retire(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ticket.reset();
  teardown.join();
  EXPECT_EQ(coordinator.log->dropped_unfinished, 1);
}

TEST(CacheWriteAuthority, RefusalsReleaseTheirCountAtOnce) {
  FakeCacheWriteCoordinator coordinator;
  coordinator.always_refuse = "cache_write_disabled";
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  std::string reason;
  EXPECT_EQ(LookupCacheWriteAuthority()->AdmitWrite("/c/a", 5, &reason), nullptr);
  EXPECT_EQ(reason, "cache_write_disabled");
  installed->Retire();  // would hang if the refusal kept its count
}

}  // namespace
}  // namespace vell

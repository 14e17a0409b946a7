#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/roll/durable_v2_store.h"
#include "tests/cache/roll/roll_kill_support.h"
#include "tests/support/kill_at_seam.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(DurableV2StoreCrashSafety, KilledRecordWriteLeavesOldOrNewAndTheLockFree) {
  testing::ScopedEnvironmentVariable store_on("KESTRINE_LEGACY_DURABLE_CACHE", nullptr);
  const std::string new_payload = R"({"v":2})";
  for (bool with_old : {true, false}) {
    auto prepare = [&](const fs::path& roll) {
      if (with_old) {
        ASSERT_TRUE(WriteDurableV2Record(roll, "n", "k", "tag", R"({"v":1})"));
      }
    };
    auto work = [](const fs::path& roll) { return WriteDurableV2Record(roll, "n", "k", "tag", R"({"v":2})"); };
    int total = 0;
    std::string old_text;
    std::string new_text;
    {
      testing::TemporaryFolder folder("vell-durable-kill");
      const fs::path roll = folder / "r.kestrine-cache";
      prepare(roll);
      const fs::path record = BuildDurableV2RecordPath(roll, "n", "k");
      if (with_old) old_text = cache_test::ReadFile(record);
      total = testing::RunKilledAtSeamCall(-1, [&] { return work(roll); });
      ASSERT_GT(total, 3);
      new_text = cache_test::ReadFile(record);
    }
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
      testing::TemporaryFolder folder("vell-durable-kill");
      const fs::path roll = folder / "r.kestrine-cache";
      prepare(roll);
      ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, [&] { return work(roll); }), 0) << kill_at;
      const fs::path record = BuildDurableV2RecordPath(roll, "n", "k");
      if (with_old) {
        EXPECT_TRUE(cache_test::Exists(record)) << kill_at;
      }
      cache_test::ExpectAbsentOldOrComplete(record, old_text, new_text, kill_at);
      cache_test::CleanUpAndExpectNoWorkingEntry(roll, kill_at);
      std::string out;
      std::string reason;
      if (cache_test::Exists(record)) {
        EXPECT_TRUE(ReadDurableV2Record(roll, "n", "k", "tag", &out, &reason)) << kill_at << " " << reason;
      }
      // The killed writer's lock does not block the next one.
      std::string error;
      EXPECT_TRUE(work(roll)) << kill_at;
      ASSERT_TRUE(ReadDurableV2Record(roll, "n", "k", "tag", &out, &reason)) << kill_at;
      EXPECT_EQ(out, new_payload);
    }
  }
}

}  // namespace
}  // namespace vell

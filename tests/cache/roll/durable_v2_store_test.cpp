#include <gtest/gtest.h>

#include <QLockFile>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cache/roll/cache_write_authority.h"
#include "cache/roll/calibration_algorithm_version.h"
#include "cache/roll/content_hashing.h"
#include "cache/roll/durable_cache_switch.h"
#include "cache/roll/durable_v2_store.h"
#include "foundation/files/path_utilities.h"
#include "tests/cache/cache_test_files.h"
#include "tests/cache/roll/fake_cache_write_coordinator.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironmentVariable;

TEST(DurableCacheSwitch, OnlyUnsetEmptyOrZeroKeepsTheStoreOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, true}, {"", true},    {"0", true},   {"1", false},     {"true", false},
                        {"no", false},   {"00", false}, {" 0", false}, {"false", false}, {"yes", false}};
  for (const Case& c : cases) {
    ScopedEnvironmentVariable variable("KESTRINE_LEGACY_DURABLE_CACHE", c.value);
    EXPECT_EQ(UseDurableCacheV2(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(DurableCacheSwitch, EnvironmentTagNamesTheBuildAndTheSystem) {
  const std::string calib = "calib=" + std::to_string(CurrentCalibrationAlgorithmVersion());
  EXPECT_EQ(BuildCacheEnvironmentTag("cpu"),
            calib + "|qt=6.4.2|opencv=4.6.0|libraw=0.20.2|os=debian-12|arch=x86_64|backend=cpu");
  const std::string empty = BuildCacheEnvironmentTag("");
  EXPECT_EQ(empty.substr(empty.size() - 9), "|backend=");
  EXPECT_EQ(BuildCacheEnvironmentTag("balanced_shadow_hold_near_black_toe:v1"),
            BuildCacheEnvironmentTag("balanced_shadow_hold_near_black_toe:v1"));
}

TEST(DurableCacheSwitch, CalibrationVersionFollowsTheRollResponseAlgorithm) {
  EXPECT_EQ(CalibrationAlgorithmVersionFor(1), 63);
  EXPECT_EQ(CalibrationAlgorithmVersionFor(2), 1063);
  EXPECT_EQ(CalibrationAlgorithmVersionFor(3), 2063);
  EXPECT_EQ(CalibrationAlgorithmVersionFor(4), 3063);
  EXPECT_EQ(CalibrationAlgorithmVersionFor(5), 4064);
  ScopedEnvironmentVariable a("KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT", nullptr);
  ScopedEnvironmentVariable b("KESTRINE_ROLL_REFERENCE_EXPERIMENT", nullptr);
  ScopedEnvironmentVariable c("KESTRINE_ROLL_LEGACY_PCA", nullptr);
  ScopedEnvironmentVariable d("KESTRINE_ROLL_NEUTRAL_MASK_PCA", nullptr);
  ScopedEnvironmentVariable e("KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT", nullptr);
  EXPECT_EQ(RollResponseAlgorithmFromEnvironment(), 5);
  {
    ScopedEnvironmentVariable shape("KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT", "1");
    EXPECT_EQ(RollResponseAlgorithmFromEnvironment(), 4);
    ScopedEnvironmentVariable legacy("KESTRINE_ROLL_LEGACY_PCA", "1");
    EXPECT_EQ(RollResponseAlgorithmFromEnvironment(), 1);
    ScopedEnvironmentVariable dual("KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT", "1");
    EXPECT_EQ(RollResponseAlgorithmFromEnvironment(), 3);
  }
  ScopedEnvironmentVariable neutral("KESTRINE_ROLL_NEUTRAL_MASK_PCA", "false");
  EXPECT_EQ(RollResponseAlgorithmFromEnvironment(), 4);
  ScopedEnvironmentVariable reference("KESTRINE_ROLL_REFERENCE_EXPERIMENT", "true");  // only "1" counts
  EXPECT_EQ(RollResponseAlgorithmFromEnvironment(), 4);
}

class DurableV2StoreTest : public ::testing::Test {
 protected:
  fs::path roll() const { return folder_ / "p-0123456789abcdef.kestrine-cache"; }
  testing::TemporaryFolder folder_{"vell-durable-v2"};
  ScopedEnvironmentVariable store_on_{"KESTRINE_LEGACY_DURABLE_CACHE", nullptr};
};

TEST_F(DurableV2StoreTest, NodeRules) {
  for (const char* node : {"roll_frame_stat", "a-B_9", "Z"}) {
    EXPECT_TRUE(IsValidDurableV2Node(node)) << node;
    EXPECT_FALSE(BuildDurableV2RecordPath(roll(), node, "k").empty()) << node;
  }
  for (const char* node : {"", "a/b", "a.b", "a b", "..", "caf\xc3\xa9"}) {
    std::string error;
    EXPECT_FALSE(IsValidDurableV2Node(node)) << node;
    EXPECT_FALSE(WriteDurableV2Record(roll(), node, "k", "tag", "{\"a\":1}", &error)) << node;
    EXPECT_EQ(error, "invalid durable v2 identity");
    EXPECT_FALSE(WriteDurableV2Hint(roll(), node, "fast", &error));
    EXPECT_EQ(error, "invalid durable v2 hint identity");
    EXPECT_FALSE(HasDurableV2Hint(roll(), node, "fast"));
  }
  EXPECT_EQ(BuildDurableV2RecordPath(roll(), "n", "abc"),
            roll() / "cache/v2/n" / (std::string(Sha256HexOfString("abc")) + ".json"));
  EXPECT_EQ(BuildDurableV2HintPath(roll(), "n", "f"), roll() / "cache/v2/hints/n" / (Sha256HexOfString("f") + ".json"));
  EXPECT_TRUE(BuildDurableV2HintPath(roll(), "n", "").empty());
  std::string error;
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "", "tag", "{\"a\":1}", &error));
  EXPECT_EQ(error, "invalid durable v2 identity");
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "k", "", "{\"a\":1}", &error));
  EXPECT_EQ(error, "invalid durable v2 identity");
}

TEST_F(DurableV2StoreTest, RecordRoundTripsThroughItsEnvelope) {
  cache_test::FakeCacheWriteCoordinator coordinator;
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  std::string error;
  ASSERT_TRUE(
      WriteDurableV2Record(roll(), "roll_model", "key|1", "tag-a", R"({ "b": [1, 2.5], "a": {"x": true} })", &error))
      << error;
  ASSERT_TRUE(WriteDurableV2Hint(roll(), "roll_model", "fast|1", &error)) << error;
  EXPECT_EQ(coordinator.log->Count("AdmitWrite"), 2u);
  const std::string text = cache_test::ReadFile(BuildDurableV2RecordPath(roll(), "roll_model", "key|1"));
  const std::string payload = R"({"a":{"x":true},"b":[1,2.5]})";
  EXPECT_EQ(text, "{\"node\":\"roll_model\",\"payload\":" + payload + ",\"payloadSha256\":\"" +
                      Sha256HexOfString(payload) +
                      "\",\"producerTag\":\"tag-a\",\"schema\":1,\"semanticKeySha256\":\"" +
                      Sha256HexOfString("key|1") + "\"}");
  std::string out;
  ASSERT_TRUE(ReadDurableV2Record(roll(), "roll_model", "key|1", "tag-a", &out, &error)) << error;
  EXPECT_EQ(out, payload);
  EXPECT_TRUE(HasDurableV2Hint(roll(), "roll_model", "fast|1"));
  EXPECT_FALSE(HasDurableV2Hint(roll(), "roll_model", "fast|2"));
  EXPECT_EQ(coordinator.log->Count("NoteCachePathUse"), 2u);
  installed->Retire();
}

TEST_F(DurableV2StoreTest, EnvelopeChecks) {
  ASSERT_TRUE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": 1})"));
  const fs::path path = BuildDurableV2RecordPath(roll(), "n", "k");
  std::string out;
  std::string reason;
  EXPECT_FALSE(ReadDurableV2Record(roll(), "n", "k", "other-tag", &out, &reason));
  EXPECT_EQ(reason, "envelope_identity_or_payload_mismatch");
  EXPECT_FALSE(ReadDurableV2Record(roll(), "n", "k2", "tag", &out, &reason));
  EXPECT_EQ(reason, "durable v2 miss");

  const std::string payload_sha = Sha256HexOfString(R"({"v":1})");
  const std::string key_sha = Sha256HexOfString("k");
  auto envelope = [&](const std::string& payload, const std::string& schema) {
    return "{\n  \"schema\": " + schema + ",\n  \"payload\": " + payload + ",\n  \"producerTag\": \"tag\",\n" +
           "  \"semanticKeySha256\": \"" + key_sha + "\", \"payloadSha256\": \"" + payload_sha +
           "\", \"node\": \"n\"\n}\n";
  };
  // Re-indented and re-ordered: accepted.
  EXPECT_TRUE(ValidateDurableV2Envelope(envelope(R"({ "v" : 1 })", "1"), "n", "k", "tag", &out, &reason));
  EXPECT_EQ(out, R"({"v":1})");
  struct Case {
    const char* label;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"changed_value", envelope(R"({"v": 2})", "1"), "envelope_identity_or_payload_mismatch"},
      {"schema_2", envelope(R"({"v": 1})", "2"), "envelope_identity_or_payload_mismatch"},
      {"not_json", "{\"schema\":", "envelope_parse_failed"},
      {"array", "[1]", "envelope_parse_failed"},
  };
  for (const Case& c : cases) {
    reason.clear();
    EXPECT_FALSE(ValidateDurableV2Envelope(c.text, "n", "k", "tag", &out, &reason)) << c.label;
    EXPECT_EQ(reason, c.reason) << c.label;
  }
  cache_test::WriteFile(path, envelope(R"({"v": 1})", "1"));
  EXPECT_TRUE(ReadDurableV2Record(roll(), "n", "k", "tag", &out, &reason));
}

TEST_F(DurableV2StoreTest, PayloadRules) {
  std::string error;
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": 1e999})", &error));
  EXPECT_EQ(error, "invalid durable v2 payload JSON");
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "k", "tag", R"([1])", &error));
  EXPECT_EQ(error, "invalid durable v2 payload JSON");
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": [{"w": -1e400}]})", &error));
  EXPECT_EQ(error, "invalid durable v2 payload JSON");
  // An empty payload is written but never accepted.
  ASSERT_TRUE(WriteDurableV2Record(roll(), "n", "k", "tag", "{}", &error));
  std::string out;
  EXPECT_FALSE(ReadDurableV2Record(roll(), "n", "k", "tag", &out, &error));
  EXPECT_EQ(error, "envelope_identity_or_payload_mismatch");
}

TEST_F(DurableV2StoreTest, HintWithAnotherSchemaIsAMiss) {
  ASSERT_TRUE(WriteDurableV2Hint(roll(), "n", "f"));
  const fs::path path = BuildDurableV2HintPath(roll(), "n", "f");
  cache_test::WriteFile(path,
                        "{\"fastIdentitySha256\":\"" + Sha256HexOfString("f") + "\",\"node\":\"n\",\"schema\":2}");
  EXPECT_FALSE(HasDurableV2Hint(roll(), "n", "f"));
  cache_test::WriteFile(path, std::string(4097, ' '));
  EXPECT_FALSE(HasDurableV2Hint(roll(), "n", "f"));
}

TEST_F(DurableV2StoreTest, SparseHugeRecordIsRefusedUnread) {
  ASSERT_TRUE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": 1})"));
  ASSERT_EQ(::truncate(BuildDurableV2RecordPath(roll(), "n", "k").c_str(), 2'000'000'000), 0);
  std::string out;
  std::string reason;
  EXPECT_FALSE(ReadDurableV2Record(roll(), "n", "k", "tag", &out, &reason));
  EXPECT_EQ(reason, "durable v2 record larger than 16777216 bytes");
}

TEST_F(DurableV2StoreTest, SwitchedOffStoreCreatesNothing) {
  ScopedEnvironmentVariable off("KESTRINE_LEGACY_DURABLE_CACHE", "1");
  std::string error;
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": 1})", &error));
  EXPECT_EQ(error, "durable v2 disabled");
  EXPECT_FALSE(WriteDurableV2Hint(roll(), "n", "f", &error));
  EXPECT_EQ(error, "durable v2 disabled");
  std::string out;
  EXPECT_FALSE(ReadDurableV2Record(roll(), "n", "k", "tag", &out, &error));
  EXPECT_EQ(error, "durable v2 disabled");
  EXPECT_FALSE(HasDurableV2Hint(roll(), "n", "f"));
  CacheImageWrite write;
  EXPECT_FALSE(BuildDurableV2RecordWrite(roll(), "n", "k", "tag", R"({"v": 1})", &write, &error));
  EXPECT_FALSE(fs::exists(roll()));
}

TEST_F(DurableV2StoreTest, LockHeldByAnotherProcessFailsTheWriteAfterFiveSeconds) {
  fs::create_directories(DurableV2StoreDir(roll()));
  const fs::path lock_path = DurableV2StoreDir(roll()) / ".writer_gc.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QLockFile lock(PathToQString(lock_path));
    const char ok = lock.tryLock(0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  std::string error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": 1})", &error));
  EXPECT_EQ(error, "durable v2 writer/GC lock unavailable");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_FALSE(fs::exists(BuildDurableV2RecordPath(roll(), "n", "k")));

  std::unique_ptr<DurableV2WriterLock> holder;
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AcquireDurableV2WriterLock(roll(), &holder, &error, [] { return true; }));
  EXPECT_EQ(error, "cache_write_canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The dead holder's lock is stale: the next writer takes it.
  EXPECT_TRUE(WriteDurableV2Record(roll(), "n", "k", "tag", R"({"v": 1})", &error)) << error;
}

}  // namespace
}  // namespace vell

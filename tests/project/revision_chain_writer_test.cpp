#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/created_entry_guard.h"
#include "platform/fault_seam.h"
#include "project/bundle_name_reservation.h"
#include "project/json/legacy_project_json.h"
#include "project/revision_chain_reader.h"
#include "project/revision_chain_writer.h"
#include "project/revision_record.h"
#include "tests/project/revision_damage.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using testing::BytesOf;
using testing::ChainFileNameAfter;
using testing::ReadFileBytes;

struct RevisionWriting : ::testing::Test {
  AnchoredDirectoryPtr Anchor() const { return OpenAnchoredDirectory(folder.path(), false, nullptr, nullptr); }
  ProjectRevisionReadResult ReadAll() const { return ReadProjectRevisions(Anchor(), kMaxChainRecords, kMaxChainBytes); }
  ProjectRevisionWriteResult Write(const ProjectBundleStatePtr& loaded, const std::string& text, int format = 1) {
    return WriteProjectRevision(Anchor(), loaded, BytesOf(text), format);
  }

  testing::TemporaryFolder folder{"vell-chain-write"};
};

TEST_F(RevisionWriting, FirstWriteMakesTheRootAndTheNextItsSuccessor) {
  auto first = Write(nullptr, "{\"name\":\"one\"}");
  ASSERT_EQ(first.status, kRevisionAppended) << first.message;
  EXPECT_TRUE(first.message.empty());
  EXPECT_FALSE(first.needsNewBundle);
  const auto root = testing::MakeRevisionRecordBytes("KTPRV001", Sha256Digest{}, BytesOf("{\"name\":\"one\"}"));
  EXPECT_EQ(ReadFileBytes(folder / "project.ktpr"), root);
  ASSERT_TRUE(first.newState);
  EXPECT_EQ(first.newState->recordCount, 1u);
  EXPECT_EQ(first.newState->headHash, testing::RecordHashOf(root));
  const std::string first_id = GetLoadedRevisionId(first.newState);
  EXPECT_EQ(first_id, Sha256Hex(root.data(), root.size()));

  auto second = Write(first.newState, "{\"name\":\"two\"}");
  ASSERT_EQ(second.status, kRevisionAppended) << second.message;
  Sha256Digest parent{};
  ASSERT_TRUE(Sha256DigestFromHex(testing::RecordHashOf(root), &parent));
  const auto successor = testing::MakeRevisionRecordBytes("KTPRV001", parent, BytesOf("{\"name\":\"two\"}"));
  EXPECT_EQ(ReadFileBytes(folder / ChainFileNameAfter(testing::RecordHashOf(root))), successor);
  EXPECT_EQ(second.newState->recordCount, 2u);
  EXPECT_EQ(second.newState->rootHash, first.newState->rootHash);
  EXPECT_NE(GetLoadedRevisionId(second.newState), first_id);
  EXPECT_EQ(ReadAll().payload, BytesOf("{\"name\":\"two\"}"));
}

TEST_F(RevisionWriting, FormatNeverStepsBackFromTwo) {
  auto result = Write(nullptr, "{\"a\":1}", 1);
  ASSERT_EQ(result.status, kRevisionAppended);
  const struct {
    int requested;
    int written;
  } steps[] = {{1, 1}, {2, 2}, {1, 2}, {1, 2}};
  for (const auto& step : steps) {
    const std::string parent = result.newState->headHash;
    result = Write(result.newState, "{\"a\":2}", step.requested);
    ASSERT_EQ(result.status, kRevisionAppended) << result.message;
    const auto bytes = ReadFileBytes(folder / ChainFileNameAfter(parent));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), step.written == 2 ? "KTPRV002" : "KTPRV001");
    EXPECT_EQ(result.newState->headFormat, step.written);
  }
  EXPECT_EQ(result.newState->rootFormat, 1);
}

TEST_F(RevisionWriting, StaleOrMissingKnowledgeOfTheChainIsRefused) {
  const auto first = Write(nullptr, "{}");
  ASSERT_EQ(first.status, kRevisionAppended);
  const auto second = Write(first.newState, "{\"v\":2}");
  ASSERT_EQ(second.status, kRevisionAppended);

  struct Case {
    const char* name;
    ProjectBundleStatePtr loaded;
  };
  const Case cases[] = {
      {"state of an older head", first.newState},
      {"no state but a chain exists", nullptr},
      {"legacy state but a chain exists",
       MakeLegacyProjectJsonState(Anchor(), AnchoredFile{})},
  };
  for (const auto& c : cases) {
    const auto refused = Write(c.loaded, "{\"v\":3}");
    EXPECT_EQ(refused.status, kRevisionNotAppended) << c.name;
    EXPECT_FALSE(refused.needsNewBundle) << c.name;
    EXPECT_FALSE(refused.newState) << c.name;
    EXPECT_EQ(refused.message, "project changed since load or last save; reopen before saving") << c.name;
  }
  EXPECT_EQ(ReadAll().state->headHash, second.newState->headHash);

  // The chain the state knows was removed: refused as well.
  for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
  EXPECT_EQ(Write(second.newState, "{}").message, "project changed since load or last save; reopen before saving");
  EXPECT_FALSE(fs::exists(folder / "project.ktpr"));
}

TEST_F(RevisionWriting, RecoveredChainOnlyTakesASaveToANewBundle) {
  const auto hashes = testing::WriteSyntheticChain(folder.path(), {BytesOf("{\"v\":1}"), BytesOf("{\"v\":2}")});
  const fs::path damaged = folder / ChainFileNameAfter(hashes[0]);
  testing::DamageRecordFile(damaged, testing::RecordDamage::kFlippedByte);
  const auto damaged_bytes = ReadFileBytes(damaged);
  const auto recovered = ReadAll();
  ASSERT_TRUE(recovered.ok);
  ASSERT_TRUE(recovered.state->recovered);
  EXPECT_TRUE(ProjectSaveNeedsNewBundle(recovered.state, 10));

  for (const ProjectBundleStatePtr& loaded : {ProjectBundleStatePtr(recovered.state), ProjectBundleStatePtr()}) {
    const auto refused = Write(loaded, "{\"v\":3}");
    EXPECT_EQ(refused.status, kRevisionNotAppended);
    EXPECT_TRUE(refused.needsNewBundle);
    EXPECT_EQ(refused.message, "recovered project must be saved to a new bundle");
  }
  EXPECT_EQ(ReadFileBytes(damaged), damaged_bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST_F(RevisionWriting, InvalidPayloadsAreRefused) {
  for (std::size_t size : {std::size_t{0}, std::size_t{8388609}}) {
    const auto refused = WriteProjectRevision(Anchor(), nullptr, std::vector<std::uint8_t>(size, 'x'), 1);
    EXPECT_EQ(refused.status, kRevisionNotAppended) << size;
    EXPECT_EQ(refused.message, "invalid project revision payload") << size;
  }
  EXPECT_EQ(Write(nullptr, "{}", 3).message, "invalid project revision payload");
  EXPECT_FALSE(fs::exists(folder / "project.ktpr"));
}

TEST_F(RevisionWriting, LegacyBundleIsUpgradedBesideItsUntouchedProjectJson) {
  const auto legacy_bytes = BytesOf("{\"name\":\"legacy\"}");
  testing::WriteFileBytes(folder / "project.json", legacy_bytes);
  AnchoredFile json;
  ASSERT_EQ(ReadRetainedChildFile(Anchor(), "project.json", kMaxLegacyProjectJsonBytes, &json), kRetainedChildCaptured);
  const std::string json_digest = json.sha256;
  const auto legacy = MakeLegacyProjectJsonState(Anchor(), std::move(json));
  EXPECT_EQ(legacy->kind, kBundleKindLegacy);
  EXPECT_EQ(GetLoadedRevisionId(legacy), json_digest);
  EXPECT_TRUE(LegacyProjectJsonUnchanged(legacy));

  const auto written = Write(legacy, "{\"name\":\"upgraded\"}");
  ASSERT_EQ(written.status, kRevisionAppended) << written.message;
  EXPECT_EQ(ReadFileBytes(folder / "project.json"), legacy_bytes);
  EXPECT_TRUE(LegacyProjectJsonUnchanged(legacy));
  EXPECT_EQ(ReadAll().payload, BytesOf("{\"name\":\"upgraded\"}"));

  // Rewritten with the same bytes is a new file: changed since load.
  testing::WriteFileBytes(folder / "copy", legacy_bytes);
  fs::rename(folder / "copy", folder / "project.json");
  std::string message;
  EXPECT_FALSE(LegacyProjectJsonUnchanged(legacy, &message));
  EXPECT_EQ(message, "legacy project changed since load; reopen before saving");
  EXPECT_FALSE(LegacyProjectJsonUnchanged(nullptr));
}

TEST_F(RevisionWriting, ConcurrentWritersFromOneStateHaveOneWinner) {
  const auto base = Write(nullptr, "{}");
  ASSERT_EQ(base.status, kRevisionAppended);
  std::vector<ProjectRevisionWriteResult> results(4);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    writers.emplace_back([&, i] {
      results[i] = WriteProjectRevision(Anchor(), base.newState, BytesOf("{\"writer\":" + std::to_string(i) + "}"), 1);
    });
  }
  for (auto& writer : writers) writer.join();
  int winners = 0;
  for (const auto& result : results) {
    if (result.status == kRevisionAppended) {
      ++winners;
      continue;
    }
    EXPECT_EQ(result.status, kRevisionNotAppended);
    EXPECT_TRUE(result.message == "project changed since load or last save; reopen before saving" ||
                result.message == "append destination already exists")
        << result.message;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(ReadAll().state->recordCount, 2u);
}

TEST_F(RevisionWriting, AnotherHeadAfterTheAppendLeavesTheOutcomeIndeterminate) {
  const auto base = Write(nullptr, "{}");
  ASSERT_EQ(base.status, kRevisionAppended);
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "append.created") {
      // Someone chains a record after ours before our readback.
      const auto state = ReadAll().state;
      if (state) testing::WriteSyntheticChain(folder.path(), {BytesOf("{\"other\":1}")}, "KTPRV001", state->headHash);
    }
    return 0;
  });
  const auto result = Write(base.newState, "{\"ours\":1}");
  EXPECT_EQ(result.status, kRevisionIndeterminate);
  EXPECT_EQ(result.message, "project commit could not be reconciled; preserve bundle and reopen");
  EXPECT_FALSE(result.newState);
}

TEST_F(RevisionWriting, UnconfirmedDurabilityStillHandsOutTheNewState) {
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "sync_directory" ? EIO : 0; });
  const auto result = Write(nullptr, "{}");
  EXPECT_EQ(result.status, kRevisionAppendedNotDurable);
  EXPECT_EQ(result.message.rfind("record is visible; durability is not confirmed: ", 0), 0u) << result.message;
  ASSERT_TRUE(result.newState);
  EXPECT_EQ(result.newState->recordCount, 1u);
}

TEST_F(RevisionWriting, FreshWorkingFilesOfAnotherWriterAreLeftAlone) {
  const fs::path working = folder / (".kestrine-write-" + std::string(32, 'a'));
  testing::WriteFileBytes(working, BytesOf("in progress"));
  ASSERT_EQ(Write(nullptr, "{}").status, kRevisionAppended);
  EXPECT_TRUE(fs::exists(working));
}

TEST(ProjectSaveNeedsNewBundle, BudgetRuleCountsRecordsAndBytesWithTheNewRecord) {
  auto chain = [](std::uint64_t records, std::uint64_t bytes, bool requires_new = false) {
    auto state = std::make_shared<ChainProjectBundleState>(nullptr);
    state->recordCount = records;
    state->totalBytes = bytes;
    state->requiresNewBundle = requires_new;
    return ProjectBundleStatePtr(state);
  };
  const std::uint64_t limit = 268435456;
  struct Case {
    const char* name;
    ProjectBundleStatePtr state;
    std::uint64_t json;
    bool needs;
  };
  const Case cases[] = {
      {"no state", nullptr, 100, false},
      {"room left", chain(4095, 1000), 100, false},
      {"record count reached", chain(4096, 1000), 100, true},
      {"exactly fills the bytes", chain(10, limit - 180), 100, false},
      {"one byte too many", chain(10, limit - 179), 100, true},
      {"bytes already above", chain(10, limit + 1), 1, true},
      {"requires a new bundle", chain(1, 100, true), 100, true},
      {"JSON too large to save at all", chain(4096, 1000), 8388609, false},
      {"created bundle", MakeCreatedProjectBundleState(nullptr), 100, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectSaveNeedsNewBundle(c.state, c.json), c.needs) << c.name;
}

// A full history is refused, announced beforehand, and its head moves to a
// reserved sibling bundle intact.
TEST(RevisionHistoryBudget, FullChainRefusesAndItsHeadStartsASiblingBundle) {
  testing::TemporaryFolder parent("vell-chain-full");
  const fs::path bundle = parent / "Roll.kestrine";
  fs::create_directory(bundle);
  std::vector<std::vector<std::uint8_t>> payloads;
  for (int i = 0; i < 4095; ++i) payloads.push_back(BytesOf("{\"save\":" + std::to_string(i) + "}"));
  testing::WriteSyntheticChain(bundle, payloads, "KTPRV002");
  auto anchor = OpenAnchoredDirectory(bundle, false, nullptr, nullptr);

  auto read = ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes);
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_FALSE(ProjectSaveNeedsNewBundle(read.state, 20));
  const auto last = WriteProjectRevision(anchor, read.state, BytesOf("{\"save\":\"last\"}"), 1);
  ASSERT_EQ(last.status, kRevisionAppended) << last.message;
  EXPECT_EQ(last.newState->recordCount, 4096u);
  EXPECT_TRUE(ProjectSaveNeedsNewBundle(last.newState, 20));

  const auto refused = WriteProjectRevision(anchor, last.newState, BytesOf("{}"), 1);
  EXPECT_EQ(refused.status, kRevisionNotAppended);
  EXPECT_TRUE(refused.needsNewBundle);
  EXPECT_EQ(refused.message, "project history budget reached; save to a new bundle");

  read = ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes);
  ASSERT_TRUE(read.ok);
  std::string sibling;
  std::vector<CreatedEntryGuard> created;
  ProjectBundleStatePtr reserved;
  ASSERT_TRUE(ReserveProjectBundleName(bundle, &sibling, &created, nullptr, &reserved));
  auto sibling_anchor = OpenAnchoredDirectory(sibling, false, nullptr, nullptr);
  const auto moved = WriteProjectRevision(sibling_anchor, reserved, read.payload, read.state->headFormat);
  ASSERT_EQ(moved.status, kRevisionAppended) << moved.message;
  for (auto& guard : created) guard.Dismiss();
  const auto reopened = ReadProjectRevisions(sibling_anchor, kMaxChainRecords, kMaxChainBytes);
  ASSERT_TRUE(reopened.ok);
  EXPECT_EQ(reopened.payload, BytesOf("{\"save\":\"last\"}"));
  EXPECT_EQ(reopened.state->recordCount, 1u);
  EXPECT_EQ(reopened.state->headFormat, 2);
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "platform/fault_seam.h"
#include "project/revision_chain_reader.h"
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
using testing::WriteSyntheticChain;

struct ChainReading : ::testing::Test {
  AnchoredDirectoryPtr Anchor() const { return OpenAnchoredDirectory(folder.path(), false, nullptr, nullptr); }
  ProjectRevisionReadResult ReadAll() const { return ReadProjectRevisions(Anchor(), kMaxChainRecords, kMaxChainBytes); }
  fs::path FileAfter(const std::string& parent) const { return folder / ChainFileNameAfter(parent); }

  testing::TemporaryFolder folder{"vell-chain-read"};
  const std::vector<std::vector<std::uint8_t>> payloads = {BytesOf("{\"name\":\"first\"}"),
                                                           BytesOf("{\"name\":\"second\"}"),
                                                           BytesOf("{\"name\":\"third\"}")};
};

TEST_F(ChainReading, RootOnlyIsBothRootAndHead) {
  const auto hashes = WriteSyntheticChain(folder.path(), {payloads[0]});
  const auto result = ReadAll();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_FALSE(result.absent);
  EXPECT_TRUE(result.message.empty());
  EXPECT_EQ(result.payload, payloads[0]);
  ASSERT_TRUE(result.state);
  const auto& state = *result.state;
  EXPECT_EQ(state.kind, kBundleKindChain);
  EXPECT_EQ(state.recordCount, 1u);
  EXPECT_EQ(state.totalBytes, payloads[0].size() + 80);
  EXPECT_EQ(state.rootHash, hashes[0]);
  EXPECT_EQ(state.headHash, hashes[0]);
  EXPECT_EQ(state.rootRecord.identity, state.headRecord.identity);
  EXPECT_EQ(state.headRecord.name, "project.ktpr");
  EXPECT_FALSE(state.recovered);
  EXPECT_FALSE(state.requiresNewBundle);
  const auto bytes = ReadFileBytes(folder / "project.ktpr");
  EXPECT_EQ(GetLoadedRevisionId(result.state), Sha256Hex(bytes.data(), bytes.size()));
}

TEST_F(ChainReading, WholeChainHandsBackTheNewestPayloadAndFormats) {
  auto hashes = WriteSyntheticChain(folder.path(), {payloads[0]}, "KTPRV001");
  const auto more = WriteSyntheticChain(folder.path(), {payloads[1], payloads[2]}, "KTPRV002", hashes[0]);
  hashes.insert(hashes.end(), more.begin(), more.end());
  const auto result = ReadAll();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.payload, payloads[2]);
  const auto& state = *result.state;
  EXPECT_EQ(state.recordCount, 3u);
  EXPECT_EQ(state.rootHash, hashes[0]);
  EXPECT_EQ(state.headHash, hashes[2]);
  EXPECT_EQ(state.rootFormat, 1);
  EXPECT_EQ(state.headFormat, 2);
  EXPECT_EQ(state.headRecord.name, ChainFileNameAfter(hashes[1]));
  EXPECT_EQ(state.totalBytes, payloads[0].size() + payloads[1].size() + payloads[2].size() + 240);
  const auto head = ReadFileBytes(FileAfter(hashes[1]));
  EXPECT_EQ(GetLoadedRevisionId(result.state), Sha256Hex(head.data(), head.size()));
}

TEST_F(ChainReading, BundleWithoutRootIsAbsentWithoutMessage) {
  testing::WriteFileBytes(folder / "project.json", BytesOf("{}"));
  const auto result = ReadAll();
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.absent);
  EXPECT_TRUE(result.message.empty());
  EXPECT_FALSE(result.state);
}

TEST_F(ChainReading, DamagedSuccessorRecoversThePreviousRevisionAndStays) {
  for (const auto& damage : testing::AllRecordDamages()) {
    testing::TemporaryFolder bundle("vell-chain-damage");
    const auto hashes = WriteSyntheticChain(bundle.path(), payloads);
    const fs::path head = bundle / ChainFileNameAfter(hashes[1]);
    testing::DamageRecordFile(head, damage.damage);
    const auto damaged_bytes = ReadFileBytes(head);

    const auto result =
        ReadProjectRevisions(OpenAnchoredDirectory(bundle.path(), false, nullptr, nullptr), kMaxChainRecords,
                             kMaxChainBytes);
    ASSERT_TRUE(result.ok) << damage.name << ": " << result.message;
    EXPECT_EQ(result.message, "recovered earlier project revision; damaged successor was preserved; save to a new bundle")
        << damage.name;
    EXPECT_EQ(result.payload, payloads[1]) << damage.name;
    EXPECT_EQ(result.state->recordCount, 2u) << damage.name;
    EXPECT_EQ(result.state->headHash, hashes[1]) << damage.name;
    EXPECT_TRUE(result.state->recovered) << damage.name;
    EXPECT_TRUE(result.state->requiresNewBundle) << damage.name;
    EXPECT_EQ(ReadFileBytes(head), damaged_bytes) << damage.name;
  }
}

TEST_F(ChainReading, DamagedRootIsInvalid) {
  std::vector<testing::NamedDamage> damages = testing::AllRecordDamages();
  for (const auto& damage : damages) {
    // A foreign parent and a zero parent read alike for the root: only the
    // all-zero field belongs to a root.
    if (damage.damage == testing::RecordDamage::kZeroParent) continue;
    testing::TemporaryFolder bundle("vell-chain-root");
    WriteSyntheticChain(bundle.path(), payloads);
    testing::DamageRecordFile(bundle / "project.ktpr", damage.damage);
    const auto result =
        ReadProjectRevisions(OpenAnchoredDirectory(bundle.path(), false, nullptr, nullptr), kMaxChainRecords,
                             kMaxChainBytes);
    EXPECT_FALSE(result.ok) << damage.name;
    EXPECT_FALSE(result.absent) << damage.name;
    EXPECT_FALSE(result.state) << damage.name;
    EXPECT_EQ(result.message, "project root record is invalid") << damage.name;
  }
}

TEST_F(ChainReading, BudgetsRefuseWhatLiesBeyondThem) {
  const auto hashes = WriteSyntheticChain(folder.path(), payloads);
  struct Case {
    const char* name;
    std::uint64_t records;
    std::uint64_t bytes;
    bool empty_fourth;
    const char* text;
  };
  const std::uint64_t two_records = payloads[0].size() + payloads[1].size() + 160;
  const Case cases[] = {
      {"byte budget ends inside the third record", 4096, two_records + 10, false, "anchored file exceeds size limit"},
      {"record budget reached before a non-empty record", 2, kMaxChainBytes, false, "anchored file exceeds size limit"},
      {"record budget reached before an empty record", 3, kMaxChainBytes, true,
       "project revision history exceeds read budget"},
  };
  for (const auto& c : cases) {
    if (c.empty_fourth) testing::WriteFileBytes(FileAfter(hashes[2]), {});
    const auto result = ReadProjectRevisions(Anchor(), c.records, c.bytes);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.message, c.text) << c.name;
    fs::remove(FileAfter(hashes[2]));
  }
  // Exactly the bytes of the chain are enough.
  const std::uint64_t all = two_records + payloads[2].size() + 80;
  EXPECT_TRUE(ReadProjectRevisions(Anchor(), 3, all).ok);
}

TEST_F(ChainReading, DisplayNameBudgetFailsWhereTheOpenBudgetReads) {
  std::vector<std::vector<std::uint8_t>> big(3, testing::SyntheticProjectPayload(30000, 1));
  WriteSyntheticChain(folder.path(), big);
  EXPECT_FALSE(ReadProjectRevisions(Anchor(), kDisplayNameRecordBudget, kDisplayNameByteBudget).ok);
  EXPECT_TRUE(ReadAll().ok);
}

TEST_F(ChainReading, UnsafeRecordFilesFailWithTheFileLayersText) {
  WriteSyntheticChain(folder.path(), {payloads[0]});
  fs::rename(folder / "project.ktpr", folder / "elsewhere.ktpr");
  fs::create_symlink(folder / "elsewhere.ktpr", folder / "project.ktpr");
  auto result = ReadAll();
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.absent);
  EXPECT_EQ(result.message, "child exists but cannot be safely read");

  fs::remove(folder / "project.ktpr");
  fs::create_hard_link(folder / "elsewhere.ktpr", folder / "project.ktpr");
  result = ReadAll();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "child exists but cannot be safely read");
}

TEST_F(ChainReading, ByteIdenticalCopySwappedInBeforeReadbackIsAChange) {
  const auto hashes = WriteSyntheticChain(folder.path(), payloads);
  for (const std::string& name : {std::string("project.ktpr"), ChainFileNameAfter(hashes[0])}) {
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point == "project_revisions.readback") {
        const auto bytes = ReadFileBytes(folder / name);
        testing::WriteFileBytes(folder / "copy", bytes);
        fs::rename(folder / "copy", folder / name);
      }
      return 0;
    });
    const auto result = ReadAll();
    EXPECT_FALSE(result.ok) << name;
    EXPECT_FALSE(result.state) << name;
    EXPECT_EQ(result.message, "project revision chain changed during readback") << name;
  }
  EXPECT_TRUE(ReadAll().ok);
}

}  // namespace
}  // namespace vell

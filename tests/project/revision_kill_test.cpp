// A process killed at any step of a revision write or a name reservation
// leaves a bundle that reads with the old or the new head, takes the next
// write, and is cleaned of every working file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "project/bundle_name_reservation.h"
#include "project/json/legacy_project_json.h"
#include "project/revision_chain_reader.h"
#include "project/revision_chain_writer.h"
#include "project/revision_record.h"
#include "tests/support/kill_at_seam.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using testing::BytesOf;

std::vector<std::string> WorkingEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("kestrine-") != std::string::npos) names.push_back(name);
  }
  return names;
}

AnchoredDirectoryPtr AnchorOf(const fs::path& folder) { return OpenAnchoredDirectory(folder, false, nullptr, nullptr); }

// The state a document would hold for the bundle as it is now: the chain
// read, the legacy file captured, or none.
ProjectBundleStatePtr LoadedState(const AnchoredDirectoryPtr& anchor) {
  auto chain = ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes);
  if (chain.ok) return chain.state;
  AnchoredFile json;
  if (ReadRetainedChildFile(anchor, kLegacyProjectJsonName, kMaxLegacyProjectJsonBytes, &json) ==
      kRetainedChildCaptured) {
    return MakeLegacyProjectJsonState(anchor, std::move(json));
  }
  return nullptr;
}

struct Scenario {
  const char* name;
  std::function<void(const fs::path&)> prepare;
};

TEST(RevisionWriteKill, EveryStepLeavesOldOrNewHeadAndAWritableBundle) {
  const auto new_payload = BytesOf("{\"name\":\"new\"}");
  const auto legacy_json = BytesOf("{\"name\":\"legacy\"}");
  const std::vector<Scenario> scenarios = {
      {"empty bundle", [](const fs::path&) {}},
      {"legacy bundle", [&](const fs::path& b) { testing::WriteFileBytes(b / "project.json", legacy_json); }},
      {"three-record chain",
       [](const fs::path& b) {
         testing::WriteSyntheticChain(b, {BytesOf("{\"v\":1}"), BytesOf("{\"v\":2}"), BytesOf("{\"v\":3}")});
       }},
  };
  for (const auto& scenario : scenarios) {
    auto write_in_child = [&](const fs::path& bundle, int kill_at) {
      return testing::RunKilledAtSeamCall(kill_at, [&] {
        auto anchor = AnchorOf(bundle);
        return WriteProjectRevision(anchor, LoadedState(anchor), new_payload, 1).status == kRevisionAppended;
      });
    };
    int total = 0;
    std::vector<std::uint8_t> old_payload;
    {
      testing::TemporaryFolder bundle("vell-kill-write");
      scenario.prepare(bundle.path());
      auto before = ReadProjectRevisions(AnchorOf(bundle.path()), kMaxChainRecords, kMaxChainBytes);
      old_payload = before.payload;
      total = write_in_child(bundle.path(), -1);
      ASSERT_GT(total, 10) << scenario.name;
      RecordProperty(std::string("seam_calls_") + scenario.name, total);
    }
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
      SCOPED_TRACE(std::string(scenario.name) + ", killed at seam call " + std::to_string(kill_at));
      testing::TemporaryFolder bundle("vell-kill-write");
      scenario.prepare(bundle.path());
      ASSERT_EQ(write_in_child(bundle.path(), kill_at), 0);
      auto anchor = AnchorOf(bundle.path());
      const auto after = ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes);
      if (old_payload.empty() && after.absent) {
        // Nothing published yet.
      } else {
        ASSERT_TRUE(after.ok) << after.message;
        EXPECT_TRUE(after.message.empty()) << after.message;
        EXPECT_TRUE(after.payload == old_payload || after.payload == new_payload);
      }
      const auto next = WriteProjectRevision(anchor, LoadedState(anchor), BytesOf("{\"name\":\"next\"}"), 1);
      EXPECT_EQ(next.status, kRevisionAppended) << next.message;
      ASSERT_TRUE(RemoveStaleDurableEntries(bundle.path(), std::chrono::seconds(0)));
      EXPECT_TRUE(WorkingEntries(bundle.path()).empty());
      if (fs::exists(bundle / "project.json")) {
        EXPECT_EQ(testing::ReadFileBytes(bundle / "project.json"), legacy_json);
      }
      EXPECT_EQ(ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes).payload,
                BytesOf("{\"name\":\"next\"}"));
    }
  }
}

TEST(BundleReservationKill, EveryStepLeavesNothingOrAnEmptyBundleAndReservesAgain) {
  auto reserve_in_child = [](const fs::path& requested, int kill_at) {
    return testing::RunKilledAtSeamCall(kill_at, [&] {
      std::string path;
      std::vector<CreatedEntryGuard> created;
      if (!ReserveProjectBundleName(requested, &path, &created)) return false;
      for (auto& guard : created) guard.Dismiss();
      return true;
    });
  };
  int total = 0;
  {
    testing::TemporaryFolder parent("vell-kill-reserve");
    total = reserve_in_child(parent / "new/Roll.kestrine", -1);
    ASSERT_GT(total, 0);
    EXPECT_TRUE(fs::is_directory(parent / "new/Roll.kestrine"));
  }
  for (int kill_at = 1; kill_at <= total; ++kill_at) {
    SCOPED_TRACE("killed at seam call " + std::to_string(kill_at));
    testing::TemporaryFolder parent("vell-kill-reserve");
    const fs::path requested = parent / "new/Roll.kestrine";
    ASSERT_EQ(reserve_in_child(requested, kill_at), 0);
    if (fs::exists(requested)) {
      EXPECT_TRUE(fs::is_directory(requested));
      EXPECT_TRUE(fs::is_empty(requested));
    }
    for (const fs::path& folder : {parent.path(), parent / "new"}) {
      if (!fs::exists(folder)) continue;
      ASSERT_TRUE(RemoveStaleDurableEntries(folder, std::chrono::seconds(0)));
      EXPECT_TRUE(WorkingEntries(folder).empty());
    }
    std::string path;
    std::vector<CreatedEntryGuard> created;
    ASSERT_TRUE(ReserveProjectBundleName(requested, &path, &created));
    EXPECT_TRUE(fs::is_directory(path));
  }
}

}  // namespace
}  // namespace vell

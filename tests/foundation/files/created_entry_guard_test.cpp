#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/created_entry_guard.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;

struct GuardFixture : ::testing::Test {
  void SetUp() override {
    parent = OpenAnchoredDirectory(dir.path(), false, nullptr, nullptr);
    ASSERT_TRUE(parent);
  }
  CreatedEntryGuard CreateFile(const std::string& name, const std::string& text = "data") {
    auto handle = OpenAnchoredChild(parent, name, true, true, false);
    EXPECT_TRUE(handle);
    durable_test::WriteText(dir / name, text);
    return CreatedEntryGuard(dir / name, handle->identity, parent, name, handle, nullptr);
  }
  CreatedEntryGuard CreateDirectory(const std::string& name) {
    bool created = false;
    auto sub = OpenAnchoredSubdirectory(parent, name, true, &created);
    EXPECT_TRUE(sub && created);
    return CreatedEntryGuard(dir / name, sub->identity, parent, name, nullptr, sub);
  }

  ScratchDir dir;
  AnchoredDirectoryPtr parent;
};

TEST_F(GuardFixture, DroppedGuardRemovesFileAndDirectoryWithoutLeftovers) {
  {
    auto file = CreateFile("f");
    auto sub = CreateDirectory("d");
    EXPECT_TRUE(fs::exists(dir / "f"));
    EXPECT_TRUE(fs::exists(dir / "d"));
  }
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST_F(GuardFixture, DismissedAndMovedFromGuardsKeepTheEntry) {
  {
    auto kept = CreateFile("kept");
    kept.Dismiss();
    EXPECT_FALSE(kept.armed());
    EXPECT_EQ(kept.state, 3);
    auto moved_from = CreateFile("moved");
    CreatedEntryGuard taker(std::move(moved_from));
    EXPECT_FALSE(moved_from.armed());
    taker.Dismiss();
  }
  EXPECT_TRUE(fs::exists(dir / "kept"));
  EXPECT_TRUE(fs::exists(dir / "moved"));
}

TEST_F(GuardFixture, MoveAssignmentRollsBackTheEntryHeldFirst) {
  auto first = CreateFile("first");
  auto second = CreateFile("second");
  first = std::move(second);
  EXPECT_FALSE(fs::exists(dir / "first"));
  EXPECT_TRUE(fs::exists(dir / "second"));
  first.Dismiss();
  EXPECT_TRUE(fs::exists(dir / "second"));
}

TEST_F(GuardFixture, NeverRemovesAFileWithASecondName) {
  auto guard = CreateFile("f", "keep me");
  fs::create_hard_link(dir / "f", dir / "other");
  EXPECT_FALSE(guard.Rollback());
  EXPECT_EQ(guard.state, 0);
  guard.Dismiss();
  EXPECT_EQ(durable_test::ReadText(dir / "f"), "keep me");
  EXPECT_EQ(durable_test::ReadText(dir / "other"), "keep me");
}

TEST_F(GuardFixture, LeavesAnEntrySwappedUnderItsName) {
  auto guard = CreateFile("f", "ours");
  fs::rename(dir / "f", dir / "moved-away");
  durable_test::WriteText(dir / "f", "theirs");
  EXPECT_FALSE(guard.Rollback());
  guard.Dismiss();
  EXPECT_EQ(durable_test::ReadText(dir / "f"), "theirs");
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
}

TEST_F(GuardFixture, FilledDirectoryIsPutBackUnderItsName) {
  auto guard = CreateDirectory("d");
  durable_test::WriteText(dir / "d/inside", "x");
  EXPECT_FALSE(guard.Rollback());
  EXPECT_EQ(guard.state, 0);
  EXPECT_TRUE(guard.deletion_name.empty());
  EXPECT_EQ(durable_test::ReadText(dir / "d/inside"), "x");
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
  guard.Dismiss();
}

TEST_F(GuardFixture, FailedFinalFlushResumesOnNextAttempt) {
  auto guard = CreateFile("f");
  {
    // Flushes of one rollback: after the move, then after the unlink.
    int calls = 0;
    platform::ScopedFaultHook hook([&](std::string_view point) {
      return point == "sync_directory" && ++calls == 2 ? EIO : 0;
    });
    EXPECT_FALSE(guard.Rollback());
  }
  EXPECT_EQ(guard.state, 2);
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
  EXPECT_TRUE(guard.Rollback());
  EXPECT_EQ(guard.state, 3);
  EXPECT_TRUE(guard.Rollback());
}

TEST_F(GuardFixture, FailedFirstFlushLeavesEntryUnderDeletionNameForNextAttempt) {
  auto guard = CreateFile("f");
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "sync_directory" ? EIO : 0; });
    EXPECT_FALSE(guard.Rollback());
  }
  EXPECT_EQ(guard.state, 1);
  ASSERT_EQ(durable_test::WorkingEntries(dir.path()).size(), 1u);
  EXPECT_EQ(durable_test::WorkingEntries(dir.path())[0].rfind(".kestrine-delete-", 0), 0u);
  EXPECT_TRUE(guard.Rollback());
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

}  // namespace
}  // namespace vell

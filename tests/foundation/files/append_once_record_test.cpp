#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/append_once_record.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/durable_test_support.h"
#include "tests/support/kill_at_seam.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct AppendFixture : ::testing::Test {
  void SetUp() override {
    directory = OpenAnchoredDirectory(dir.path(), false, nullptr, nullptr);
    ASSERT_TRUE(directory);
  }
  ScratchDir dir;
  AnchoredDirectoryPtr directory;
};

TEST_F(AppendFixture, DurableRecordReadsBackExactly) {
  AnchoredFile record;
  std::string error = "stale";
  EXPECT_EQ(AppendOnceRecord(directory, "rev-1", Bytes("payload"), &record, &error), kAppendDurable);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(record.path, dir.path() / "rev-1");
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(ReadVerifiedFile(record, &back, 1024, &error)) << error;
  EXPECT_EQ(back, Bytes("payload"));
}

TEST_F(AppendFixture, RefusalsCreateNothing) {
  durable_test::WriteText(dir / "taken", "first");
  std::string error;
  struct Case {
    AnchoredDirectoryPtr directory;
    const char* name;
    std::vector<std::uint8_t> payload;
    const char* text;
  };
  const Case cases[] = {
      {directory, "empty", {}, "invalid append destination or payload"},
      {directory, "a/b", Bytes("x"), "invalid append destination or payload"},
      {nullptr, "x", Bytes("x"), "invalid append destination or payload"},
      {directory, "taken", Bytes("second"), "append destination already exists"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppendOnceRecord(c.directory, c.name, c.payload, nullptr, &error), kAppendNotCreated) << c.name;
    EXPECT_EQ(error, c.text) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_EQ(durable_test::ReadText(dir / "taken"), "first");

  fs::rename(dir.path(), dir.path().string() + ".moved");
  fs::create_directory(dir.path());
  EXPECT_EQ(AppendOnceRecord(directory, "x", Bytes("x"), nullptr, &error), kAppendNotCreated);
  EXPECT_EQ(error, "append parent binding unavailable");
  fs::remove_all(dir.path().string() + ".moved");
}

TEST_F(AppendFixture, FailedFlushesMakeTheRecordVisibleButNotDurable) {
  struct Case {
    bool fail_file;
    const char* text;
  };
  const Case cases[] = {
      {false, "record is visible; durability is not confirmed: flush anchored directory failed"},
      {true,
       "record is visible; durability is not confirmed: full-sync anchored file failed; flush anchored "
       "directory failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point == "sync_directory") return EIO;
      if (point == "full_sync" && c.fail_file) return EIO;
      return 0;
    });
    std::string error;
    AnchoredFile record;
    const std::string name = "rec-" + std::to_string(n++);
    EXPECT_EQ(AppendOnceRecord(directory, name, Bytes("data"), &record, &error), kAppendNotDurable);
    EXPECT_EQ(error, c.text);
    EXPECT_TRUE(record.handle);
    EXPECT_EQ(durable_test::ReadText(dir / name), "data");
  }
}

TEST_F(AppendFixture, WritesInPiecesOfOneMebibyte) {
  for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
    int writes = 0;
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point == "pwrite") ++writes;
      return 0;
    });
    std::vector<std::uint8_t> payload(size, 7);
    EXPECT_EQ(AppendOnceRecord(directory, "size-" + std::to_string(size), payload), kAppendDurable);
    EXPECT_EQ(writes, size == 1048576 ? 1 : 2);
  }
}

TEST_F(AppendFixture, ReplacementRightAfterCreationIsNeverReportedAsWritten) {
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "append.created") {
      durable_test::WriteText(dir / "other", "data");
      fs::rename(dir / "other", dir / "rec");
    }
    return 0;
  });
  std::string error;
  EXPECT_EQ(AppendOnceRecord(directory, "rec", Bytes("data"), nullptr, &error), kAppendUndetermined);
  EXPECT_EQ(error, "append retained object identity is indeterminate");
}

TEST_F(AppendFixture, FailedWriteLeavesNothingUnderTheName) {
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "pwrite" ? ENOSPC : 0; });
  std::string error;
  EXPECT_EQ(AppendOnceRecord(directory, "rec", Bytes("data"), nullptr, &error), kAppendNotCreated);
  EXPECT_EQ(error, "write exclusive destination failed");
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST_F(AppendFixture, RenameOutcomesDecideBetweenPublishedRefusedAndInPlace) {
  struct Case {
    const char* name;
    int rename_errno;
    int outcome;
    const char* text;
  };
  const Case cases[] = {
      {"published", 0, kAppendDurable, ""},
      {"refused", EIO, kAppendNotCreated, "append publication failed"},
      {"in-place", EINVAL, kAppendDurable, ""},
  };
  for (const auto& c : cases) {
    int renames = 0;  // only the publishing rename fails, not the clean-up's
    platform::ScopedFaultHook hook([&](std::string_view point) {
      return point == "rename_noreplace" && ++renames == 1 ? c.rename_errno : 0;
    });
    std::string error;
    EXPECT_EQ(AppendOnceRecord(directory, c.name, Bytes("data"), nullptr, &error), c.outcome) << c.name;
    EXPECT_EQ(error, c.text) << c.name;
    EXPECT_EQ(fs::exists(dir / c.name), c.outcome == kAppendDurable) << c.name;
    EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty()) << c.name;
  }
  EXPECT_EQ(durable_test::ReadText(dir / "in-place"), "data");
}

TEST_F(AppendFixture, KilledAtAnyStepLeavesNoPartialRecord) {
  const std::string record(300000, 'r');
  auto append_in_child = [&](const fs::path& folder, int kill_at) {
    return testing::RunKilledAtSeamCall(kill_at, [&] {
      auto anchor = OpenAnchoredDirectory(folder, false, nullptr, nullptr);
      return anchor && AppendOnceRecord(anchor, "rec", Bytes(record)) == kAppendDurable;
    });
  };
  const int total = append_in_child(dir.path(), -1);
  ASSERT_GT(total, 5);
  for (int kill_at = 1; kill_at <= total; ++kill_at) {
    ScratchDir scratch;
    ASSERT_EQ(append_in_child(scratch.path(), kill_at), 0) << kill_at;
    if (fs::exists(scratch / "rec")) {
      EXPECT_EQ(durable_test::ReadText(scratch / "rec"), record) << "killed at " << kill_at;
    }
    ASSERT_TRUE(RemoveStaleDurableEntries(scratch.path(), std::chrono::seconds(0)));
    EXPECT_TRUE(durable_test::WorkingEntries(scratch.path()).empty()) << "killed at " << kill_at;
  }
}

TEST_F(AppendFixture, ConcurrentAppendsHaveExactlyOneWinner) {
  std::atomic<int> winners{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::string error;
      int outcome = AppendOnceRecord(directory, "race", Bytes("from " + std::to_string(t)), nullptr, &error);
      if (outcome == kAppendDurable) ++winners;
      if (outcome == kAppendNotCreated && error == "append destination already exists") ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(refused.load(), 5);
}

}  // namespace
}  // namespace vell

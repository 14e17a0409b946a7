#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/create_once_publication.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/durable_test_support.h"
#include "tests/support/kill_at_seam.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ReadText;
using durable_test::ScratchDir;
using durable_test::WriteText;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(PublishCreateOnce, SameBytesTwiceSucceedsDifferentBytesAreRefused) {
  ScratchDir dir;
  AnchoredFile first, second;
  std::string error;
  ASSERT_TRUE(PublishCreateOnce(dir / "out.icc", Bytes("profile"), &first, nullptr, &error)) << error;
  EXPECT_EQ(first.sha256, Sha256Hex(std::string("profile")));
  const auto inode = durable_test::InodeOf(dir / "out.icc");
  ASSERT_TRUE(PublishCreateOnce(dir / "out.icc", Bytes("profile"), &second, nullptr, &error)) << error;
  EXPECT_EQ(second.identity, first.identity);
  EXPECT_EQ(durable_test::InodeOf(dir / "out.icc"), inode);

  EXPECT_FALSE(PublishCreateOnce(dir / "out.icc", Bytes("other"), nullptr, nullptr, &error));
  EXPECT_EQ(error, "create-once destination already exists or is unsafe");
  EXPECT_EQ(ReadText(dir / "out.icc"), "profile");
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
}

TEST(PublishCreateOnce, OccupiedOrInvalidDestinations) {
  ScratchDir dir;
  WriteText(dir / "target", "profile");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");
  WriteText(dir / "twice", "profile");
  fs::create_hard_link(dir / "twice", dir / "twice-again");
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"link", "create-once destination already exists or is unsafe"},
      {"folder", "create-once destination already exists or is unsafe"},
      {"twice", "create-once destination has multiple names"},
      {"folder/", "invalid create-once destination"},
  };
  std::string error;
  for (const auto& c : cases) {
    EXPECT_FALSE(PublishCreateOnce(dir / c.name, Bytes("profile"), nullptr, nullptr, &error)) << c.name;
    EXPECT_EQ(error, c.text) << c.name;
  }
  EXPECT_FALSE(PublishCreateOnce(dir / "no-such-folder/x", Bytes("p"), nullptr, nullptr, &error));
  EXPECT_EQ(error.rfind("unsafe or unavailable directory component", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
  std::optional<CreatedEntryGuard> occupied{CreatedEntryGuard()};
  EXPECT_FALSE(PublishCreateOnce(dir / "new", Bytes("p"), nullptr, &occupied, &error));
  EXPECT_EQ(error, "create-once output already owns a path");
}

TEST(PublishCreateOnce, GuardOutputHandsTheFileToTheCaller) {
  ScratchDir dir;
  std::optional<CreatedEntryGuard> guard;
  std::string error;
  ASSERT_TRUE(PublishCreateOnce(dir / "asset", Bytes("flat field"), nullptr, &guard, &error)) << error;
  ASSERT_TRUE(guard && guard->armed());
  EXPECT_EQ(ReadText(dir / "asset"), "flat field");
  guard.reset();  // the caller's transaction failed
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST(PublishCreateOnce, FailureBeforePublicationLeavesNothing) {
  ScratchDir dir;
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "full_sync" ? EIO : 0; });
  std::string error;
  EXPECT_FALSE(PublishCreateOnce(dir / "a", Bytes("x"), nullptr, nullptr, &error));
  EXPECT_EQ(error, "full-sync anchored file failed");
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());

  std::optional<CreatedEntryGuard> guard;
  EXPECT_FALSE(PublishCreateOnce(dir / "b", Bytes("x"), nullptr, &guard, &error));
  EXPECT_FALSE(guard.has_value());
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST(PublishCreateOnce, FailureAfterPublicationRemovesTheFileOrHandsItOver) {
  ScratchDir dir;
  // Only the flush right after the publication fails.
  bool placed = false;
  platform::ScopedFaultHook hook([&placed](std::string_view point) {
    if (point == "create_once.placed") placed = true;
    if (placed && point == "sync_directory") {
      placed = false;
      return EIO;
    }
    return 0;
  });
  std::string error;
  EXPECT_FALSE(PublishCreateOnce(dir / "a", Bytes("x"), nullptr, nullptr, &error));
  EXPECT_EQ(error, "flush anchored directory failed");
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir / "a"));

  std::optional<CreatedEntryGuard> guard;
  EXPECT_FALSE(PublishCreateOnce(dir / "b", Bytes("x"), nullptr, &guard, &error));
  ASSERT_TRUE(guard && guard->armed());
  EXPECT_TRUE(fs::exists(dir / "b"));
}

TEST(PublishCreateOnce, ProcessKilledAtAnyStepLeavesNoFileOrTheWholeFile) {
  const auto publish = [](const fs::path& dest) {
    return [dest] { return PublishCreateOnce(dest, Bytes("complete content"), nullptr, nullptr); };
  };
  int total = 0;
  {
    ScratchDir dir;
    total = testing::RunKilledAtSeamCall(-1, publish(dir / "dest"));
    ASSERT_GT(total, 3);
    EXPECT_EQ(ReadText(dir / "dest"), "complete content");
  }
  for (int kill_at = 1; kill_at <= total; ++kill_at) {
    ScratchDir dir;
    ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, publish(dir / "dest")), 0) << kill_at;
    if (fs::exists(dir / "dest")) {
      EXPECT_EQ(ReadText(dir / "dest"), "complete content") << "killed at " << kill_at;
    }
    ASSERT_TRUE(RemoveStaleDurableEntries(dir.path(), std::chrono::seconds(0)));
    EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty()) << "killed at " << kill_at;
    // A later publication completes what the killed one began.
    std::string error;
    EXPECT_TRUE(PublishCreateOnce(dir / "dest", Bytes("complete content"), nullptr, nullptr, &error)) << error;
  }
}

TEST(PublishCreateOnce, SubstitutionBeforeTheDirectoryFlushIsCaught) {
  ScratchDir dir;
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "create_once.before_directory_flush") {
      fs::rename(dir / "a", dir / "moved");
      WriteText(dir / "a", "x");
    }
    return 0;
  });
  std::string error;
  EXPECT_FALSE(PublishCreateOnce(dir / "a", Bytes("x"), nullptr, nullptr, &error));
  EXPECT_EQ(error, "exclusive destination final object changed");
  EXPECT_EQ(ReadText(dir / "a"), "x");  // the substitute is not ours and stays
}

struct CopyFixture : ::testing::Test {
  void SetUp() override {
    WriteText(dir / "source", "source bytes");
    std::string error;
    ASSERT_TRUE(CaptureAnchoredFile(dir / "source", std::nullopt, 1 << 20, &source, &error)) << error;
  }
  ScratchDir dir;
  AnchoredFile source;
};

TEST_F(CopyFixture, CopiesThroughTheRetainedHandleWithCallbacks) {
  int checks = 0, notifications = 0;
  AnchoredFile receipt;
  std::string error;
  ASSERT_TRUE(CopyCreateOnce(
      source, dir / "copy", &receipt, nullptr, &error,
      [&](std::string*) {
        ++checks;
        return true;
      },
      [&] { ++notifications; }))
      << error;
  EXPECT_EQ(ReadText(dir / "copy"), "source bytes");
  EXPECT_EQ(receipt.sha256, source.sha256);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(notifications, 1);
  // Again: the existing identical copy counts as success.
  EXPECT_TRUE(CopyCreateOnce(source, dir / "copy", nullptr, nullptr, &error));
}

TEST_F(CopyFixture, RefusedCheckCreatesNothingButStillNotifies) {
  int notifications = 0;
  std::string error;
  EXPECT_FALSE(CopyCreateOnce(
      source, dir / "copy", nullptr, nullptr, &error,
      [](std::string* e) {
        *e = "destination admission refused";
        return false;
      },
      [&] { ++notifications; }));
  EXPECT_EQ(error, "destination admission refused");
  EXPECT_EQ(notifications, 1);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST_F(CopyFixture, SourceProblems) {
  std::string error;
  EXPECT_FALSE(CopyCreateOnce(source, dir / "source", nullptr, nullptr, &error));
  EXPECT_EQ(error, "create-once destination aliases source");

  AnchoredFile no_handle;
  EXPECT_FALSE(CopyCreateOnce(no_handle, dir / "copy", nullptr, nullptr, &error));
  EXPECT_EQ(error, "source lacks retained copy handle");

  durable_test::AppendText(dir / "source", " grown");
  EXPECT_FALSE(CopyCreateOnce(source, dir / "copy", nullptr, nullptr, &error));
  EXPECT_EQ(error, "retained source content changed before copy");
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST_F(CopyFixture, SourceGrowingDuringTheCopyIsRefusedAndTheCopyRemoved) {
  // Bound the source at its exact size, then let it grow mid-copy.
  AnchoredFile tight;
  std::string error;
  ASSERT_TRUE(CaptureAnchoredFile(dir / "source", std::nullopt, 12, &tight, &error)) << error;
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "anchored_copy_read") durable_test::AppendText(dir / "source", "+");
    return 0;
  });
  EXPECT_FALSE(CopyCreateOnce(tight, dir / "copy", nullptr, nullptr, &error));
  EXPECT_EQ(error, "anchored copy source exceeds size limit");
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(CopyAnchoredBytes, RefusesMissingHandles) {
  std::string error;
  EXPECT_FALSE(CopyAnchoredBytes(nullptr, nullptr, 10, &error));
  EXPECT_EQ(error, "invalid anchored copy handle");
}

}  // namespace
}  // namespace vell

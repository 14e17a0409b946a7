#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/atomic_file_replacement.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/authority_fixtures.h"
#include "tests/foundation/files/durable_test_support.h"
#include "tests/support/kill_at_seam.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ReadText;
using durable_test::ScratchDir;
using durable_test::WorkingEntries;
using durable_test::WriteText;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

platform::FaultHook FailAt(std::string point, int error_number) {
  return [point, error_number](std::string_view at) { return at == point ? error_number : 0; };
}

TEST(AtomicReplacement, NewFileIsPlacedWithExclusiveRename) {
  ScratchDir dir;
  AnchoredFile receipt;
  std::string error;
  EXPECT_EQ(ReplaceFileAtomically(dir / "sub/catalog.json", Bytes("{}"), &receipt, &error), kReplaced) << error;
  EXPECT_EQ(ReadText(dir / "sub/catalog.json"), "{}");
  EXPECT_EQ(receipt.path, dir.path() / "sub/catalog.json");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sub/catalog.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());
  EXPECT_TRUE(WorkingEntries(dir / "sub").empty());
}

TEST(AtomicReplacement, ExistingFileKeepsItsAuthorityAndThePreviousContentGoes) {
  ScratchDir dir;
  const auto dest = dir / "catalog.json";
  WriteText(dest, "old content");
  ASSERT_EQ(::chown(dest.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  durable_test_acl::SetAttribute(dest, "user.origin", "kept");
  durable_test_acl::SetAccessAcl(dest, 1234);
  std::vector<unsigned char> acl(256);
  const ssize_t acl_size = ::getxattr(dest.c_str(), "system.posix_acl_access", acl.data(), acl.size());
  ASSERT_GT(acl_size, 0);
  acl.resize(static_cast<std::size_t>(acl_size));

  std::string error;
  ASSERT_EQ(ReplaceFileAtomically(dest, Bytes("new content"), nullptr, &error), kReplaced) << error;
  EXPECT_EQ(ReadText(dest), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  char value[16] = {};
  ASSERT_EQ(::getxattr(dest.c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  std::vector<unsigned char> acl_after(256);
  const ssize_t after_size = ::getxattr(dest.c_str(), "system.posix_acl_access", acl_after.data(), acl_after.size());
  ASSERT_EQ(after_size, acl_size);
  acl_after.resize(static_cast<std::size_t>(after_size));
  EXPECT_EQ(acl_after, acl);
  EXPECT_EQ(durable_test::AllEntries(dir.path()).size(), 1u);
}

TEST(AtomicReplacement, UnsafeDestinationsAreRefusedAndLeftAlone) {
  ScratchDir dir;
  fs::create_directory(dir / "folder");
  WriteText(dir / "linked", "shared");
  fs::create_hard_link(dir / "linked", dir / "linked-too");
  WriteText(dir / "target", "target");
  fs::create_symlink(dir / "target", dir / "symlink");
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"folder", "unsafe preexisting authority"},
      {"symlink", "unsafe preexisting authority"},
      {"linked", "authority has multiple names"},
      {"folder/", "invalid atomic replacement destination"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ReplaceFileAtomically(dir / c.name, Bytes("x"), nullptr, &error), kReplaceFailed) << c.name;
    EXPECT_EQ(error, c.text) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(ReadText(dir / "linked"), "shared");
  EXPECT_EQ(ReadText(dir / "target"), "target");
  EXPECT_TRUE(fs::is_symlink(dir / "symlink"));
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());
  std::string error;
  EXPECT_EQ(ReplaceFileAtomically(dir / "symlink/x", Bytes("x"), nullptr, &error), kReplaceFailed);
  EXPECT_NE(error.find("errno=40"), std::string::npos) << error;
}

TEST(AtomicReplacement, UnsupportedRenameFlagsTakeTheUnsupportedRoad) {
  struct Case {
    const char* point;
    bool existing;
    const char* text;
  };
  const Case cases[] = {
      {"rename_exchange", true, "atomic authority exchange unsupported"},
      {"rename_noreplace", true, "atomic authority source sealing unsupported"},
      {"rename_noreplace", false, "atomic authority source sealing unsupported"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.existing) WriteText(dir / "dest", "old");
    platform::ScopedFaultHook hook(FailAt(c.point, EINVAL));
    std::string error;
    EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error), kReplaceUnsupported) << c.point;
    EXPECT_EQ(error, c.text);
    EXPECT_EQ(fs::exists(dir / "dest"), c.existing);
    if (c.existing) {
      EXPECT_EQ(ReadText(dir / "dest"), "old");
    }
    EXPECT_TRUE(WorkingEntries(dir.path()).empty()) << c.point;
  }
}

TEST(AtomicReplacement, DestinationAppearingBeforePublicationIsNeverOverwritten) {
  for (const char* step : {"replace.temporary_written", "replace.sealed"}) {
    ScratchDir dir;
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point == step) WriteText(dir / "dest", "someone else's");
      return 0;
    });
    std::optional<FileBinding> admitted_none;
    std::string error;
    EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("ours"), nullptr, &error, nullptr, &admitted_none),
              kReplaceNameOccupied)
        << step;
    EXPECT_EQ(ReadText(dir / "dest"), "someone else's");
    EXPECT_TRUE(WorkingEntries(dir.path()).empty());
  }
}

TEST(AtomicReplacement, AdmissionMustStillDescribeTheDestination) {
  ScratchDir dir;
  WriteText(dir / "dest", "admitted");
  std::optional<FileBinding> admitted;
  ASSERT_TRUE(CaptureFileBinding(dir / "dest", &admitted));
  ASSERT_TRUE(admitted);
  WriteText(dir / "other", "swapped in");
  fs::rename(dir / "other", dir / "dest");
  std::string error;
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error, nullptr, &admitted), kReplaceFailed);
  EXPECT_EQ(error, "export destination changed since admission");
  EXPECT_EQ(ReadText(dir / "dest"), "swapped in");

  std::optional<FileBinding> admitted_none;
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error, nullptr, &admitted_none),
            kReplaceNameOccupied);
  EXPECT_EQ(error, "export destination changed since admission");
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());
}

TEST(AtomicReplacement, RefusedPublicationRemovesOrHandsOverTheTemporary) {
  ScratchDir dir;
  WriteText(dir / "dest", "old");
  auto refuse = [](std::string* e) {
    *e = "cancelled";
    return false;
  };
  std::string error;
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error, nullptr, nullptr, refuse),
            kReplaceFailed);
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(ReadText(dir / "dest"), "old");
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());

  CreatedEntryGuard temporary;
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error, nullptr, nullptr, refuse, &temporary),
            kReplaceFailed);
  ASSERT_TRUE(temporary.armed());
  EXPECT_EQ(ReadText(temporary.path), "new");
  temporary = CreatedEntryGuard();
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());

  std::optional<FileBinding> occupied_backup;
  ASSERT_TRUE(CaptureFileBinding(dir / "dest", &occupied_backup));
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error, nullptr, nullptr, {}, nullptr,
                                  &occupied_backup),
            kReplaceFailed);
  EXPECT_EQ(error, "atomic replacement original backup output is occupied");
}

TEST(AtomicReplacement, CopyFormUsesVisibleWorkingNamesForExports) {
  for (const char* name : {"frame.tif", ".hidden.tif"}) {
    ScratchDir dir;
    WriteText(dir / "rendered", "pixels");
    AnchoredFile source;
    ASSERT_TRUE(CaptureAnchoredFile(dir / "rendered", std::nullopt, 1024, &source));
    std::vector<std::string> seen;
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point == "replace.temporary_written" || point == "replace.sealed") {
        for (const auto& entry : WorkingEntries(dir.path())) seen.push_back(entry);
      }
      return 0;
    });
    AnchoredFile receipt;
    std::string error;
    ASSERT_EQ(ReplaceFileAtomically(dir / name, {}, &receipt, &error, &source), kReplaced) << error;
    EXPECT_EQ(ReadText(dir / name), "pixels");
    EXPECT_EQ(receipt.sha256, source.sha256);
    ASSERT_EQ(seen.size(), 2u);
    const bool visible = name[0] != '.';
    EXPECT_EQ(seen[0].rfind(visible ? "kestrine-export-write-" : ".kestrine-write-", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind(visible ? "kestrine-export-publish-" : ".kestrine-publish-", 0), 0u) << seen[1];
    EXPECT_TRUE(WorkingEntries(dir.path()).empty());
  }
}

TEST(AtomicReplacement, FailedBackupRemovalStillReportsTheNewContent) {
  ScratchDir dir;
  WriteText(dir / "dest", "old");
  bool published = false;
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "replace.published") published = true;
    return published && point == "rename_noreplace" ? EIO : 0;
  });
  std::string error;
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error), kReplacedBackupLeft);
  EXPECT_EQ(error, "authority backup cleanup warning");
  EXPECT_EQ(ReadText(dir / "dest"), "new");
  ASSERT_EQ(WorkingEntries(dir.path()).size(), 1u);
  EXPECT_EQ(ReadText(dir / WorkingEntries(dir.path())[0]), "old");
}

TEST(AtomicReplacement, FailedDirectoryFlushAfterTheExchangeRestoresThePreviousFile) {
  ScratchDir dir;
  WriteText(dir / "dest", "old");
  bool exchanged = false;
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "replace.exchanged") exchanged = true;
    if (exchanged && point == "sync_directory") {
      exchanged = false;  // only the flush right after the exchange fails
      return EIO;
    }
    return 0;
  });
  std::string error;
  EXPECT_EQ(ReplaceFileAtomically(dir / "dest", Bytes("new"), nullptr, &error), kReplaceFailed);
  EXPECT_EQ(error, "flush anchored directory failed");
  EXPECT_EQ(ReadText(dir / "dest"), "old");
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());
}

// Runs one replacement in a child process killed at its `kill_at`-th seam
// call; answers the number of seam calls it made when it was not killed.
int ReplaceInChild(const fs::path& dest, int kill_at) {
  return testing::RunKilledAtSeamCall(kill_at, [&] {
    return ReplaceFileAtomically(dest, Bytes("new content"), nullptr, nullptr) == kReplaced;
  });
}

TEST(AtomicReplacement, ProcessKilledAtAnyStepLeavesOldOrNewContentAndCleanableLeftovers) {
  for (bool existing : {true, false}) {
    auto prepare = [&](const ScratchDir& dir) {
      if (!existing) return;
      WriteText(dir / "dest", "old content");
      ::chmod((dir / "dest").c_str(), 0640);
      ::setxattr((dir / "dest").c_str(), "user.tag", "t", 1, 0);
    };
    int total = 0;
    {
      ScratchDir dir;
      prepare(dir);
      total = ReplaceInChild(dir / "dest", -1);
      ASSERT_GT(total, 5);
      RecordProperty(existing ? "seam_calls_replacing" : "seam_calls_creating", total);
      EXPECT_EQ(ReadText(dir / "dest"), "new content");
    }
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
      ScratchDir dir;
      prepare(dir);
      ASSERT_EQ(ReplaceInChild(dir / "dest", kill_at), 0) << kill_at;
      const bool present = fs::exists(dir / "dest");
      const std::string content = present ? ReadText(dir / "dest") : "";
      if (existing) {
        ASSERT_TRUE(present) << "killed at " << kill_at;
        EXPECT_TRUE(content == "old content" || content == "new content") << kill_at << ": " << content;
      } else {
        EXPECT_TRUE(!present || content == "new content") << kill_at << ": " << content;
      }
      // A later run removes what the killed one left behind.
      int removed = 0;
      ASSERT_TRUE(RemoveStaleDurableEntries(dir.path(), std::chrono::seconds(0), &removed));
      EXPECT_TRUE(WorkingEntries(dir.path()).empty()) << "killed at " << kill_at;
      if (present) {
        EXPECT_EQ(ReadText(dir / "dest"), content);
      }
    }
  }
}

TEST(DurableLeftoverCleanup, RemovesOnlyWorkingNamesThatAreOldEnough) {
  ScratchDir dir;
  const std::string hex(32, 'a');
  WriteText(dir / (".kestrine-write-" + hex), "t");
  WriteText(dir / ("kestrine-export-publish-" + hex), "t");
  fs::create_directory(dir / (".kestrine-private-" + hex));
  fs::create_directory(dir / (".kestrine-export-" + hex));
  fs::create_directory(dir / (".kestrine-publish-" + hex));
  WriteText(dir / (".kestrine-publish-" + hex) / "inside", "x");
  WriteText(dir / ".kestrine-write-short", "t");
  WriteText(dir / "user.tif", "t");
  WriteText(dir / (".kestrine-delete-" + hex), "t");
  fs::create_hard_link(dir / (".kestrine-delete-" + hex), dir / "user-link.tif");

  int removed = -1;
  ASSERT_TRUE(RemoveStaleDurableEntries(dir.path(), std::chrono::hours(1), &removed));
  EXPECT_EQ(removed, 0);
  ASSERT_TRUE(RemoveStaleDurableEntries(dir.path(), std::chrono::seconds(0), &removed));
  EXPECT_EQ(removed, 3);
  std::vector<std::string> left = durable_test::AllEntries(dir.path());
  std::sort(left.begin(), left.end());
  const std::vector<std::string> expected = {
      ".kestrine-delete-" + hex, ".kestrine-export-" + hex, ".kestrine-publish-" + hex,
      ".kestrine-write-short",   "user-link.tif",           "user.tif"};
  EXPECT_EQ(left, expected);
  std::string error;
  EXPECT_FALSE(RemoveStaleDurableEntries(dir / "missing", std::chrono::seconds(0), &removed, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// Streams `text` in pieces of `piece` bytes.
ReplacementWriter StreamText(const std::string& text, std::size_t piece) {
  return [text, piece](ReplacementStream& out, std::string*) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      if (!out.Write(text.data() + at, std::min(piece, text.size() - at))) return false;
    }
    return true;
  };
}

TEST(AtomicReplacementStreaming, WritesTheStreamedContentAndItsReceipt) {
  durable_test::ScratchDir dir;
  durable_test::WriteText(dir / "dest", "old");
  const std::string text(700000, 'q');
  AnchoredFile receipt;
  std::string error;
  ASSERT_EQ(ReplaceFileAtomicallyStreaming(dir / "dest", StreamText(text, 100000), {}, &receipt, &error), kReplaced)
      << error;
  EXPECT_EQ(durable_test::ReadText(dir / "dest"), text);
  EXPECT_EQ(receipt.sha256, Sha256Hex(text));
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
  ASSERT_EQ(ReplaceFileAtomicallyStreaming(dir / "empty", StreamText("", 1), {}, nullptr, &error), kReplaced);
  EXPECT_EQ(durable_test::ReadText(dir / "empty"), "");
}

TEST(AtomicReplacementStreaming, CancellationBetweenChunksKeepsThePreviousFile) {
  durable_test::ScratchDir dir;
  durable_test::WriteText(dir / "dest", "old");
  int asked = 0;
  std::string error;
  // 600,000 bytes in one call: 3 chunks of at most 256 KiB, asked before each.
  EXPECT_EQ(ReplaceFileAtomicallyStreaming(dir / "dest", StreamText(std::string(600000, 'n'), 600000),
                                           [&] { return ++asked == 3; }, nullptr, &error),
            kReplaceCancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(error, "atomic replacement cancelled");
  EXPECT_EQ(durable_test::ReadText(dir / "dest"), "old");
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
}

TEST(AtomicReplacementStreaming, WriterFailureKeepsItsTextAndLeavesNothing) {
  durable_test::ScratchDir dir;
  std::string error;
  const ReplacementWriter failing = [](ReplacementStream& out, std::string* text) {
    out.Write("part", 4);
    *text = "producer gave up";
    return false;
  };
  EXPECT_EQ(ReplaceFileAtomicallyStreaming(dir / "dest", failing, {}, nullptr, &error), kReplaceFailed);
  EXPECT_EQ(error, "producer gave up");
  EXPECT_FALSE(std::filesystem::exists(dir / "dest"));
  EXPECT_TRUE(durable_test::WorkingEntries(dir.path()).empty());
}

}  // namespace
}  // namespace vell

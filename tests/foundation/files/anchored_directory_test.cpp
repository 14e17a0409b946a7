#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;
using durable_test::WorkingEntries;

int ComponentCount(const fs::path& path) {
  int n = 0;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) ++n;
  }
  return n;
}

std::string ComponentText(int component, int error_number) {
  return "unsafe or unavailable directory component (component=" + std::to_string(component) +
         ", errno=" + std::to_string(error_number) + ")";
}

// Fails the n-th call (1-based) at `point` with `error_number`, counting calls.
platform::FaultHook FailNth(std::string point, int n, int error_number, int* calls) {
  return [point, n, error_number, calls](std::string_view at) {
    if (at != point) return 0;
    return ++*calls == n ? error_number : 0;
  };
}

TEST(AnchoredDirectory, RootOpensAsItselfAndCreatesNothing) {
  std::vector<CreatedEntryGuard> guards;
  std::string error;
  auto root = OpenAnchoredDirectory("/", true, &guards, &error, kCreateDirect);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->path, fs::path("/"));
  EXPECT_TRUE(root->identity.is_directory);
  EXPECT_TRUE(guards.empty());
}

TEST(AnchoredDirectory, SymlinkInAnyComponentIsRefusedWithItsIndex) {
  ScratchDir dir;
  fs::create_directories(dir / "a/b/c");
  fs::create_directories(dir / "real/b/c");
  const std::vector<fs::path> levels = {dir / "a", dir / "a/b", dir / "a/b/c"};
  for (const auto& level : levels) {
    // Swap this level for a link to an equivalent real directory.
    fs::path saved = level;
    saved += ".saved";
    fs::rename(level, saved);
    fs::create_directory_symlink(saved, level);
    std::string error;
    for (int mode : {kCreateDirect, kCreateStaged}) {
      for (bool create : {false, true}) {
        error.clear();
        auto opened = OpenAnchoredDirectory(dir / "a/b/c", create, nullptr, &error, mode);
        EXPECT_FALSE(opened) << level;
        EXPECT_EQ(error, ComponentText(ComponentCount(level), ELOOP)) << level;
      }
    }
    fs::remove(level);
    fs::rename(saved, level);
  }
  std::string error;
  EXPECT_TRUE(OpenAnchoredDirectory(dir / "a/b/c", false, nullptr, &error)) << error;
  // A missing component reports ENOENT with its index.
  EXPECT_FALSE(OpenAnchoredDirectory(dir / "a/missing/c", false, nullptr, &error));
  EXPECT_EQ(error, ComponentText(ComponentCount(dir / "a/missing"), ENOENT));
  // A regular file where a directory is expected.
  durable_test::WriteText(dir / "file", "x");
  EXPECT_FALSE(OpenAnchoredDirectory(dir / "file", true, nullptr, &error, kCreateDirect));
  EXPECT_EQ(error, ComponentText(ComponentCount(dir / "file"), ENOTDIR));
  EXPECT_FALSE(OpenAnchoredDirectory("", false, nullptr, &error));
  EXPECT_EQ(error, "invalid anchored directory path");
}

TEST(AnchoredDirectory, DirectCreationGuardsInOrderAndRollsBackLastFirst) {
  ScratchDir dir;
  fs::create_directory(dir / "a");
  std::vector<CreatedEntryGuard> guards;
  std::string error;
  auto c = OpenAnchoredDirectory(dir / "a/b/c", true, &guards, &error, kCreateDirect);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->path, dir.path() / "a/b/c");
  ASSERT_EQ(guards.size(), 2u);
  EXPECT_EQ(guards[0].path, dir.path() / "a/b");
  EXPECT_EQ(guards[1].path, dir.path() / "a/b/c");
  c.reset();
  for (auto it = guards.rbegin(); it != guards.rend(); ++it) EXPECT_TRUE(it->Rollback());
  EXPECT_FALSE(fs::exists(dir / "a/b"));
  EXPECT_TRUE(fs::exists(dir / "a"));
  EXPECT_TRUE(WorkingEntries(dir / "a").empty());

  // Without a list the created directories stay.
  ASSERT_TRUE(OpenAnchoredDirectory(dir / "a/b/c", true, nullptr, &error, kCreateDirect)) << error;
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
}

TEST(AnchoredDirectory, FailedFlushAfterCreationRemovesWhatWasMade) {
  ScratchDir dir;
  fs::create_directory(dir / "a");
  int calls = 0;
  platform::ScopedFaultHook hook(FailNth("sync_directory", 2, EIO, &calls));
  std::vector<CreatedEntryGuard> guards;
  std::string error;
  auto c = OpenAnchoredDirectory(dir / "a/b/c", true, &guards, &error, kCreateDirect);
  EXPECT_FALSE(c);
  EXPECT_EQ(error, "flush anchored directory failed");
  EXPECT_TRUE(guards.empty());
  EXPECT_FALSE(fs::exists(dir / "a/b"));
  EXPECT_TRUE(WorkingEntries(dir / "a").empty());
}

TEST(AnchoredDirectory, StagedCreationPublishesWithoutLeftovers) {
  ScratchDir dir;
  std::vector<CreatedEntryGuard> guards;
  std::string error;
  auto made = OpenAnchoredDirectory(dir / "x/y", true, &guards, &error, kCreateStaged);
  ASSERT_TRUE(made) << error;
  ASSERT_EQ(guards.size(), 2u);
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());
  EXPECT_TRUE(WorkingEntries(dir / "x").empty());
  EXPECT_EQ(made->identity.inode, durable_test::InodeOf(dir / "x/y"));
  made.reset();
  for (auto it = guards.rbegin(); it != guards.rend(); ++it) EXPECT_TRUE(it->Rollback());
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(AnchoredDirectory, StagedCreationUsesDirectoryThatAppearedBeforePublication) {
  ScratchDir dir;
  int renames = 0;
  fs::path target = dir / "late";
  platform::ScopedFaultHook hook([&](std::string_view point) {
    // First exclusive rename seals, the second publishes: another process
    // creates the final name just before it.
    if (point == "rename_noreplace" && ++renames == 2) fs::create_directory(target);
    return 0;
  });
  std::vector<CreatedEntryGuard> guards;
  std::string error;
  auto opened = OpenAnchoredDirectory(target, true, &guards, &error, kCreateStaged);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(opened->identity.inode, durable_test::InodeOf(target));
  EXPECT_TRUE(guards.empty());  // the other process's directory is not ours to remove
  EXPECT_TRUE(WorkingEntries(dir.path()).empty());
}

TEST(AnchoredDirectory, StagedCreationOnVolumeWithoutExclusiveRename) {
  ScratchDir dir;
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_noreplace" ? EINVAL : 0; });
  std::string error;
  EXPECT_FALSE(OpenAnchoredDirectory(dir / "n", true, nullptr, &error, kCreateStaged));
  EXPECT_EQ(error, "atomic directory source sealing unsupported");
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST(AnchoredDirectory, EnsureKeepsCallerListUntouchedOnFailureAndVerifiesAnchor) {
  ScratchDir dir;
  std::vector<CreatedEntryGuard> guards;
  std::string error;
  auto first = EnsureAnchoredDirectory(dir / "p/q", &guards, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(guards.size(), 2u);
  EXPECT_TRUE(VerifyDirectoryAnchor(first, &error)) << error;
  EXPECT_TRUE(VerifyReservedDirectory(first, dir / "p/q", &error)) << error;

  // The path now names another directory.
  fs::rename(dir / "p/q", dir / "p/old");
  fs::create_directory(dir / "p/q");
  EXPECT_FALSE(VerifyDirectoryAnchor(first, &error));
  EXPECT_EQ(error, "retained directory path identity changed");
  EXPECT_FALSE(VerifyReservedDirectory(first, dir / "p/q", &error));
  EXPECT_EQ(error, "reserved directory identity changed");
  EXPECT_FALSE(VerifyDirectoryAnchor(nullptr, &error));
  EXPECT_EQ(error, "missing retained directory anchor");
  error.clear();
  EXPECT_FALSE(VerifyReservedDirectory(nullptr, dir / "p/q", &error));
  EXPECT_TRUE(error.empty());
  for (auto& guard : guards) guard.Dismiss();
}

TEST(AnchoredDirectory, OpenChildReportsWhetherTheNameIsTaken) {
  ScratchDir dir;
  std::string error;
  auto parent = OpenAnchoredDirectory(dir.path(), false, nullptr, &error);
  ASSERT_TRUE(parent) << error;
  durable_test::WriteText(dir / "file", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool allow_directory;
    bool opens;
    bool exists;
  };
  const Case cases[] = {
      {"file", false, true, true},  {"missing", false, false, false}, {"link", false, false, true},
      {"sub", false, false, true},  {"sub", true, true, true},         {"fifo", true, false, true},
      {"a/b", true, false, false},
  };
  for (const auto& c : cases) {
    bool exists = !c.exists;
    auto handle = OpenAnchoredChild(parent, c.name, false, false, c.allow_directory, &exists);
    EXPECT_EQ(static_cast<bool>(handle), c.opens) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
  }
  bool exists = false;
  EXPECT_FALSE(OpenAnchoredChild(parent, "file", true, true, false, &exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(OpenAnchoredChild(parent, "link", true, true, false, &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(durable_test::ReadText(dir / "file"), "x");
  auto created = OpenAnchoredChild(parent, "new", true, true, false, &exists);
  ASSERT_TRUE(created);
  EXPECT_FALSE(exists);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(AnchoredDirectory, ExclusiveRenameResults) {
  ScratchDir dir;
  std::string error;
  auto parent = OpenAnchoredDirectory(dir.path(), false, nullptr, &error);
  ASSERT_TRUE(parent) << error;
  durable_test::WriteText(dir / "a", "A");
  durable_test::WriteText(dir / "b", "B");
  EXPECT_EQ(RenameExclusive(parent, "a", "b"), 1);
  EXPECT_EQ(durable_test::ReadText(dir / "a"), "A");
  EXPECT_EQ(durable_test::ReadText(dir / "b"), "B");
  EXPECT_EQ(RenameExclusive(parent, "a", "c"), 0);
  EXPECT_EQ(durable_test::ReadText(dir / "c"), "A");
  EXPECT_EQ(RenameExclusive(parent, "missing", "d"), 3);
  EXPECT_EQ(RenameExclusive(parent, "c", "../d"), 3);
  EXPECT_EQ(RenameExclusive(nullptr, "c", "d"), 3);
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_noreplace" ? EINVAL : 0; });
  EXPECT_EQ(RenameExclusive(parent, "c", "d"), 2);
}

TEST(AnchoredDirectory, RandomNamesCarryPrefixAndThirtyTwoHexDigits) {
  auto a = MakeRandomEntryName(".kestrine-delete-");
  auto b = MakeRandomEntryName(".kestrine-delete-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string text = a->string();
  ASSERT_EQ(text.size(), std::string(".kestrine-delete-").size() + 32);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 17), std::string::npos);
  EXPECT_FALSE(MakeRandomEntryName("a/"));
}

TEST(AnchoredDirectory, FlushTexts) {
  std::string error;
  EXPECT_FALSE(FlushAnchoredFile(nullptr, &error));
  EXPECT_EQ(error, "invalid anchored file flush");
  EXPECT_FALSE(FlushAnchoredDirectory(nullptr, &error));
  EXPECT_EQ(error, "flush anchored directory failed");
  ScratchDir dir;
  auto parent = OpenAnchoredDirectory(dir.path(), false, nullptr, &error);
  auto file = OpenAnchoredChild(parent, "f", true, true, false);
  ASSERT_TRUE(file);
  EXPECT_TRUE(FlushAnchoredFile(file, &error));
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "full_sync" ? EIO : 0; });
  EXPECT_FALSE(FlushAnchoredFile(file, &error));
  EXPECT_EQ(error, "full-sync anchored file failed");
}

}  // namespace
}  // namespace vell

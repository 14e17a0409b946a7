#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/files/durable_file_conventions.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(DurableConventions, CanonicalFormIsAbsoluteNormalAndRefusesEscapes) {
  struct Case {
    fs::path input;
    std::optional<fs::path> expected;
  };
  const fs::path cwd = fs::current_path();
  const Case cases[] = {
      {"/tmp/a/../b", fs::path("/tmp/b")},
      {"/tmp/./b//c", fs::path("/tmp/b/c")},
      {"relative/x", cwd / "relative/x"},
      {"/vars/x", fs::path("/vars/x")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = CanonicalizePrivatePath(c.input);
    EXPECT_EQ(got, c.expected) << c.input;
  }
  // ".." above the root collapses lexically and never survives.
  auto above = CanonicalizePrivatePath("/../../etc");
  ASSERT_TRUE(above.has_value());
  for (const auto& part : *above) EXPECT_NE(part, "..");
}

TEST(DurableConventions, PlainChildNames) {
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true}, {".hidden", true}, {"", false}, {".", false}, {"..", false},
      {"a/b", false},  {"/a", false},     {"a/", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainChildName(name), plain) << name;
}

TEST(DurableConventions, IdentityFormattingAndEquality) {
  FileIdentity id{16777232, 178012, 0, false};
  EXPECT_EQ(FormatFileIdentity(id), "1000010:2b75c");
  FileIdentity dir = id;
  dir.is_directory = true;
  EXPECT_NE(id, dir);
  EXPECT_EQ(FormatFileIdentity(dir), "1000010:2b75c");
  FileIdentity negative{-1, 0, 0, false};
  EXPECT_EQ(FormatFileIdentity(negative), "ffffffffffffffff:0");
  std::optional<FileIdentity> none_a, none_b;
  EXPECT_EQ(none_a, none_b);
  EXPECT_NE(std::optional<FileIdentity>(id), none_a);
}

TEST(DurableConventions, IdentityOnlyForRegularFilesAndDirectories) {
  durable_test::ScratchDir dir;
  durable_test::WriteText(dir / "f", "x");
  fs::create_symlink(dir / "f", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  int file_fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  auto file_id = IdentityFromDescriptor(file_fd);
  ASSERT_TRUE(file_id.has_value());
  EXPECT_FALSE(file_id->is_directory);
  EXPECT_EQ(file_id->inode, durable_test::InodeOf(dir / "f"));
  ::close(file_fd);

  int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto dir_id = IdentityFromDescriptor(dir_fd);
  ASSERT_TRUE(dir_id.has_value());
  EXPECT_TRUE(dir_id->is_directory);
  ::close(dir_fd);

  int link_fd = ::open((dir / "link").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  EXPECT_FALSE(IdentityFromDescriptor(link_fd).has_value());
  ::close(link_fd);
  int fifo_fd = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_FALSE(IdentityFromDescriptor(fifo_fd).has_value());
  ::close(fifo_fd);
  EXPECT_FALSE(IdentityFromDescriptor(-1).has_value());
}

TEST(DurableConventions, ErrorOutputsAcceptNull) {
  SetErrorText(nullptr, "x");
  SetErrorOut(nullptr, "x");
  std::string out = "old";
  SetErrorText(&out, "new text");
  EXPECT_EQ(out, "new text");
  SetErrorOut(&out, "other");
  EXPECT_EQ(out, "other");
}

}  // namespace
}  // namespace vell

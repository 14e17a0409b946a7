#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/anchored_file.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/file_binding.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;
using durable_test::WriteText;

TEST(FileBinding, AbsentUnsafeAndPresentEntries) {
  ScratchDir dir;
  WriteText(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "sub");
  std::optional<FileBinding> binding;
  std::string error;

  EXPECT_TRUE(CaptureFileBinding(dir / "missing", &binding, &error));
  EXPECT_FALSE(binding.has_value());
  for (const char* unsafe : {"link", "sub"}) {
    EXPECT_FALSE(CaptureFileBinding(dir / unsafe, &binding, &error)) << unsafe;
    EXPECT_EQ(error, "unsafe file binding") << unsafe;
  }
  EXPECT_FALSE(CaptureFileBinding(dir / "missing-dir/x", &binding, &error));
  EXPECT_EQ(error.rfind("unsafe or unavailable directory component", 0), 0u) << error;
  EXPECT_FALSE(CaptureFileBinding(dir / "sub/", &binding, &error));
  EXPECT_EQ(error, "invalid file binding path");
  EXPECT_FALSE(CaptureFileBinding(dir / "file", nullptr, &error));
  EXPECT_EQ(error, "missing file binding output");

  ASSERT_TRUE(CaptureFileBinding(dir / "file", &binding, &error)) << error;
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->identity.inode, durable_test::InodeOf(dir / "file"));
  EXPECT_TRUE(ValidateFileBinding(*binding, &error)) << error;

  error = "untouched";
  EXPECT_FALSE(CaptureExistingFileBinding(dir / "missing", &binding, &error));
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(CaptureExistingFileBinding(dir / "link", &binding, &error));
  EXPECT_EQ(error, "unsafe file binding");
  EXPECT_TRUE(CaptureExistingFileBinding(dir / "file", &binding, &error));
}

TEST(FileBinding, DetectsReplacedFileAndReplacedParent) {
  ScratchDir dir;
  fs::create_directory(dir / "p");
  WriteText(dir / "p/f", "one");
  std::optional<FileBinding> binding;
  std::string error;
  ASSERT_TRUE(CaptureFileBinding(dir / "p/f", &binding, &error)) << error;

  WriteText(dir / "p/g", "two");
  fs::rename(dir / "p/g", dir / "p/f");
  EXPECT_FALSE(ValidateFileBinding(*binding, &error));
  EXPECT_EQ(error, "file binding object changed");

  ASSERT_TRUE(CaptureFileBinding(dir / "p/f", &binding, &error)) << error;
  fs::rename(dir / "p", dir / "p-old");
  fs::create_directory(dir / "p");
  fs::copy_file(dir / "p-old/f", dir / "p/f");
  EXPECT_FALSE(ValidateFileBinding(*binding, &error));
  EXPECT_EQ(error, "file binding parent changed");
  fs::remove_all(dir / "p");
  fs::create_directory_symlink(dir / "p-old", dir / "p");  // same directory, reached through a link
  EXPECT_FALSE(ValidateFileBinding(*binding, &error));
  EXPECT_EQ(error, "file binding parent changed");
}

TEST(FileBinding, StampsAndEntryIdentities) {
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  WriteText(dir / "x", "12345");
  auto stamp = CaptureFileStamp(dir / "x");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 5);
  EXPECT_GT(stamp->mtime_ns, 0);
  EXPECT_EQ(CaptureFileStamp(dir / "sub/../x"), stamp);
  EXPECT_FALSE(CaptureFileStamp(dir / "missing").has_value());

  fs::create_symlink(dir / "x", dir / "link");
  auto file_id = CaptureEntryIdentity(dir / "x");
  auto dir_id = CaptureEntryIdentity(dir / "sub");
  ASSERT_TRUE(file_id && dir_id);
  EXPECT_FALSE(file_id->is_directory);
  EXPECT_TRUE(dir_id->is_directory);
  EXPECT_FALSE(CaptureEntryIdentity(dir / "link").has_value());
  EXPECT_FALSE(CaptureEntryIdentity(dir / "missing").has_value());
}

TEST(AnchoredFile, ReceiptRespectsSizeLimitExactly) {
  ScratchDir dir;
  WriteText(dir / "f", std::string(100, 'a'));
  WriteText(dir / "empty", "");
  AnchoredFile file;
  std::string error;
  EXPECT_TRUE(CaptureAnchoredFile(dir / "f", std::nullopt, 100, &file, &error)) << error;
  EXPECT_EQ(file.sha256, Sha256Hex(std::string(100, 'a')));
  EXPECT_EQ(file.size_limit, 100u);
  EXPECT_FALSE(CaptureAnchoredFile(dir / "f", std::nullopt, 99, &file, &error));
  EXPECT_EQ(error, "anchored file exceeds size limit");
  EXPECT_FALSE(CaptureAnchoredFile(dir / "f", std::string(64, '0'), 100, nullptr, &error));
  EXPECT_EQ(error, "anchored file digest mismatch");
  EXPECT_FALSE(CaptureAnchoredFile(dir / "missing", std::nullopt, 100, nullptr, &error));
  EXPECT_EQ(error, "open anchored file failed");
  EXPECT_FALSE(CaptureAnchoredFile(dir.path() / "", std::nullopt, 100, nullptr, &error));
  EXPECT_EQ(error, "invalid anchored file path");

  ASSERT_TRUE(CaptureAnchoredFile(dir / "empty", std::nullopt, 0, &file, &error)) << error;
  EXPECT_EQ(file.sha256, Sha256Hex(std::string()));
  std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_TRUE(ReadVerifiedFile(file, &bytes, 10, &error)) << error;
  EXPECT_TRUE(bytes.empty());

  error = "kept";
  EXPECT_FALSE(CaptureAnchoredFileWithError(dir / "missing", std::nullopt, 1, nullptr, &error));
  EXPECT_EQ(error, "open anchored file failed");
}

TEST(AnchoredFile, FileThatGrowsWhileHashedIsRefused) {
  ScratchDir dir;
  const std::uint64_t size = 1048576 + 512;  // two reads
  WriteText(dir / "f", std::string(size, 'g'));
  bool grown = false;
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "anchored_hash_read" && !grown) {
      grown = true;
      durable_test::AppendText(dir / "f", "more");
    }
    return 0;
  });
  std::string error;
  EXPECT_FALSE(CaptureAnchoredFile(dir / "f", std::nullopt, size, nullptr, &error));
  EXPECT_EQ(error, "anchored file exceeds size limit");
  EXPECT_TRUE(grown);
}

TEST(AnchoredFile, ValidationAndVerifiedReadsCatchChanges) {
  ScratchDir dir;
  WriteText(dir / "f", "original");
  AnchoredFile file;
  std::string error;
  ASSERT_TRUE(CaptureAnchoredFile(dir / "f", std::nullopt, 1024, &file, &error)) << error;
  EXPECT_TRUE(ValidateAnchoredFile(file, &error)) << error;
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(ReadVerifiedFile(file, &bytes, 1024, &error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "original");
  EXPECT_FALSE(ReadVerifiedFile(file, &bytes, 7, &error));
  EXPECT_EQ(error, "verified file exceeds size limit");
  EXPECT_FALSE(ReadVerifiedFile(file, nullptr, 1024, &error));
  EXPECT_EQ(error, "invalid verified file read output");

  // Same content under a new file: identity differs.
  WriteText(dir / "g", "original");
  fs::rename(dir / "g", dir / "f");
  EXPECT_FALSE(ValidateAnchoredFile(file, &error));
  EXPECT_EQ(error, "verified file identity changed");

  // Changed in place through another descriptor: the retained handle sees it.
  ASSERT_TRUE(CaptureAnchoredFile(dir / "f", std::nullopt, 1024, &file, &error)) << error;
  WriteText(dir / "f", "ORIGINAL");
  EXPECT_FALSE(ValidateAnchoredFile(file, &error));
  EXPECT_EQ(error, "anchored file digest mismatch");
  EXPECT_FALSE(ReadVerifiedFile(file, &bytes, 1024, &error));
  EXPECT_EQ(error, "verified file changed during read");

  AnchoredFile empty;
  EXPECT_FALSE(ValidateAnchoredFile(empty, &error));
  EXPECT_EQ(error, "verified file lacks anchor");
}

TEST(AnchoredFile, RetainedChildReads) {
  ScratchDir dir;
  auto parent = OpenAnchoredDirectory(dir.path(), false, nullptr, nullptr);
  ASSERT_TRUE(parent);
  WriteText(dir / "one", "1");
  WriteText(dir / "two", "2");
  fs::create_hard_link(dir / "two", dir / "two-again");
  fs::create_symlink(dir / "one", dir / "link");
  AnchoredFile out;
  std::string error;
  EXPECT_EQ(ReadRetainedChildFile(parent, "missing", 10, &out, &error), kRetainedChildMissing);
  EXPECT_EQ(ReadRetainedChildFile(parent, "one", 10, &out, &error), kRetainedChildCaptured) << error;
  EXPECT_EQ(out.path, dir.path() / "one");
  EXPECT_EQ(out.sha256, Sha256Hex(std::string("1")));
  EXPECT_EQ(ReadRetainedChildFile(parent, "two", 10, &out, &error), kRetainedChildFailed);
  EXPECT_EQ(error, "child exists but cannot be safely read");
  EXPECT_FALSE(out.handle);
  EXPECT_EQ(ReadRetainedChildFile(parent, "link", 10, &out, &error), kRetainedChildFailed);
  EXPECT_EQ(error, "child exists but cannot be safely read");
  EXPECT_EQ(ReadRetainedChildFile(parent, "../x", 10, &out, &error), kRetainedChildFailed);
  EXPECT_EQ(error, "invalid retained child read");
  EXPECT_EQ(ReadRetainedChildFile(parent, "one", 10, nullptr, &error), kRetainedChildFailed);

  // A retained directory whose path now names another directory.
  fs::rename(dir.path(), dir.path().string() + "-moved");
  fs::create_directory(dir.path());
  EXPECT_EQ(ReadRetainedChildFile(parent, "missing", 10, &out, &error), kRetainedChildFailed);
  EXPECT_EQ(error, "invalid retained child read");
  fs::remove_all(dir.path().string() + "-moved");
}

TEST(AnchoredFile, RetainedChildPrefixReadsAtMostTheLimitOfAnyRegularFile) {
  ScratchDir dir;
  auto parent = OpenAnchoredDirectory(dir.path(), false, nullptr, nullptr);
  ASSERT_TRUE(parent);
  WriteText(dir / "big", std::string(3000000, 'b'));
  WriteText(dir / "small", "abc");
  fs::create_hard_link(dir / "small", dir / "small-again");
  WriteText(dir / "target", "t");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_EQ(ReadRetainedChildPrefix(parent, "big", 65536, &bytes, &error), kRetainedChildCaptured) << error;
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(65536, 'b'));
  WriteText(dir / "small", "abc");
  fs::remove(dir / "small-again");
  ASSERT_EQ(ReadRetainedChildPrefix(parent, "small", 65536, &bytes, &error), kRetainedChildCaptured);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(ReadRetainedChildPrefix(parent, "missing", 10, &bytes, &error), kRetainedChildMissing);
  for (const char* unsafe : {"fifo", "link"}) {
    error.clear();
    EXPECT_EQ(ReadRetainedChildPrefix(parent, unsafe, 10, &bytes, &error), kRetainedChildFailed) << unsafe;
    EXPECT_EQ(error, "child exists but cannot be safely read") << unsafe;
    EXPECT_TRUE(bytes.empty()) << unsafe;
  }
  fs::create_hard_link(dir / "small", dir / "small-again");
  EXPECT_EQ(ReadRetainedChildPrefix(parent, "small", 10, &bytes, &error), kRetainedChildFailed);
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/bounded_temporary_file.h"
#include "platform/fault_seam.h"
#include "platform/rename_ops.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;

TEST(BoundedTemporaryFile, CapacityBoundsEveryAccess) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(BoundedTemporaryFile::Create(dir / "t", 0, &error));
  EXPECT_EQ(error, "invalid bounded temporary file capacity or path");
  EXPECT_FALSE(fs::exists(dir / "t"));

  auto file = BoundedTemporaryFile::Create(dir / "t", 1, &error);
  ASSERT_TRUE(file) << error;
  const char byte = 'z';
  EXPECT_TRUE(file->Write(0, &byte, 1, &error)) << error;
  EXPECT_FALSE(file->Write(1, &byte, 1, &error));
  EXPECT_EQ(error, "temporary file I/O exceeds capacity or closed handle");
  EXPECT_FALSE(file->Write(-1, &byte, 1, &error));
  EXPECT_FALSE(file->Write(0, &byte, 2, &error));
  EXPECT_TRUE(file->Write(1, nullptr, 0, &error));
  char back = 0;
  EXPECT_TRUE(file->Read(0, &back, 1, &error));
  EXPECT_EQ(back, 'z');
  EXPECT_EQ(file->Size(), 1);
  EXPECT_TRUE(file->Flush(&error)) << error;
}

TEST(BoundedTemporaryFile, LargeTransfersAndUnwrittenRanges) {
  ScratchDir dir;
  std::string error;
  const std::int64_t capacity = 4 * 1048576;
  auto file = BoundedTemporaryFile::Create(dir / "big", capacity, &error);
  ASSERT_TRUE(file) << error;
  std::vector<unsigned char> data(2 * 1048576 + 77);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
  ASSERT_TRUE(file->Write(1000, data.data(), data.size(), &error)) << error;
  std::vector<unsigned char> back(data.size());
  ASSERT_TRUE(file->Read(1000, back.data(), back.size(), &error)) << error;
  EXPECT_EQ(back, data);
  std::vector<unsigned char> hole(1000, 0xff);
  ASSERT_TRUE(file->Read(0, hole.data(), hole.size(), &error));
  EXPECT_EQ(hole, std::vector<unsigned char>(1000, 0));
  std::vector<unsigned char> past_end(10);
  EXPECT_FALSE(file->Read(capacity - 10, past_end.data(), past_end.size(), &error));
  EXPECT_EQ(error, "temporary file I/O failed or short read");
}

TEST(BoundedTemporaryFile, ConcurrentWritersDoNotInterleave) {
  ScratchDir dir;
  const std::size_t piece = 300000;
  auto file = BoundedTemporaryFile::Create(dir / "c", 8 * piece, nullptr);
  ASSERT_TRUE(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unsigned char> fill(piece, static_cast<unsigned char>('a' + t));
      EXPECT_TRUE(file->Write(static_cast<std::int64_t>(t * piece), fill.data(), fill.size()));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    std::vector<unsigned char> back(piece);
    ASSERT_TRUE(file->Read(static_cast<std::int64_t>(t * piece), back.data(), back.size()));
    EXPECT_EQ(back, std::vector<unsigned char>(piece, static_cast<unsigned char>('a' + t)));
  }
}

TEST(BoundedTemporaryFile, NeverTakesOverAnExistingEntry) {
  ScratchDir dir;
  durable_test::WriteText(dir / "t", "someone else's");
  fs::create_symlink(dir / "t", dir / "link");
  std::string error;
  for (const char* name : {"t", "link"}) {
    EXPECT_FALSE(BoundedTemporaryFile::Create(dir / name, 10, &error)) << name;
    EXPECT_EQ(error, "exclusive temporary file creation failed");
  }
  EXPECT_EQ(durable_test::ReadText(dir / "t"), "someone else's");
  EXPECT_FALSE(BoundedTemporaryFile::Create(dir / "missing/t", 10, &error));
  EXPECT_EQ(error.rfind("unsafe or unavailable directory component", 0), 0u);
}

TEST(BoundedTemporaryFile, RefusedOnVolumeWithoutExclusiveRename) {
  ScratchDir dir;
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_noreplace" ? EINVAL : 0; });
  std::string error;
  EXPECT_FALSE(BoundedTemporaryFile::Create(dir / "t", 10, &error));
  EXPECT_EQ(error, "temporary_atomic_cleanup_unsupported");
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST(BoundedTemporaryFile, DroppingRemovesItUnlessItGainedAName) {
  ScratchDir dir;
  auto file = BoundedTemporaryFile::Create(dir / "t", 10, nullptr);
  ASSERT_TRUE(file);
  file.reset();
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());

  file = BoundedTemporaryFile::Create(dir / "t", 10, nullptr);
  ASSERT_TRUE(file);
  fs::create_hard_link(dir / "t", dir / "kept");
  file.reset();
  EXPECT_TRUE(fs::exists(dir / "t"));
  EXPECT_TRUE(fs::exists(dir / "kept"));
}

TEST(BoundedTemporaryFile, ReplacedFileIsNoLongerBound) {
  ScratchDir dir;
  auto file = BoundedTemporaryFile::Create(dir / "t", 10, nullptr);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsStillBound());
  fs::rename(dir / "t", dir / "t-moved");
  durable_test::WriteText(dir / "t", "impostor");
  EXPECT_FALSE(file->IsStillBound());
  file.reset();
  EXPECT_EQ(durable_test::ReadText(dir / "t"), "impostor");  // not ours: left alone
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fault_seam.h"
#include "platform/rename_ops.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

using durable_test::ScratchDir;

TEST(RenameCapabilities, ProbeLeavesNothingAndFollowsTheVolumeAnswer) {
  ScratchDir dir;
  platform::ClearRenameCapabilityCache();
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  platform::RenameCapabilities caps;
  ASSERT_TRUE(platform::QueryRenameCapabilities(fd, ".kestrine-delete-a", ".kestrine-delete-b", &caps));
  EXPECT_TRUE(caps.exclusive_valid && caps.exclusive_supported);
  EXPECT_TRUE(caps.swap_valid && caps.swap_supported);
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_exchange" ? EINVAL : 0; });
    ASSERT_TRUE(platform::QueryRenameCapabilities(fd, ".kestrine-delete-a", ".kestrine-delete-b", &caps));
    EXPECT_TRUE(caps.exclusive_supported);
    EXPECT_TRUE(caps.swap_valid);
    EXPECT_FALSE(caps.swap_supported);
  }
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_noreplace" ? EIO : 0; });
    ASSERT_TRUE(platform::QueryRenameCapabilities(fd, ".kestrine-delete-a", ".kestrine-delete-b", &caps));
    EXPECT_FALSE(caps.exclusive_valid);
  }
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
  ::close(fd);
}


TEST(RenameOps, ExclusiveAndExchangeOutcomes) {
  ScratchDir dir;
  durable_test::WriteText(dir / "a", "A");
  durable_test::WriteText(dir / "b", "B");
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int e = 0;
  EXPECT_EQ(platform::RenameNoReplaceAt(fd, "a", "b", &e), platform::RenameOutcome::kTargetExists);
  EXPECT_EQ(e, EEXIST);
  EXPECT_EQ(platform::ExchangeAt(fd, "a", "b", &e), platform::RenameOutcome::kDone);
  EXPECT_EQ(durable_test::ReadText(dir / "a"), "B");
  EXPECT_EQ(durable_test::ReadText(dir / "b"), "A");
  EXPECT_EQ(platform::ExchangeAt(fd, "a", "missing", &e), platform::RenameOutcome::kFailed);
  EXPECT_EQ(e, ENOENT);
  for (int unsupported : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    platform::ScopedFaultHook hook([unsupported](std::string_view) { return unsupported; });
    EXPECT_EQ(platform::RenameNoReplaceAt(fd, "a", "c", &e), platform::RenameOutcome::kUnsupported);
    EXPECT_EQ(platform::ExchangeAt(fd, "a", "b", &e), platform::RenameOutcome::kUnsupported);
  }
  EXPECT_EQ(durable_test::ReadText(dir / "a"), "B");
  ::close(fd);
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/volume_statistics.h"
#include "tests/support/temporary_folder.h"

namespace vell::platform {
namespace {

namespace fs = std::filesystem;

TEST(VolumeStatistics, MountSourceComesFromTheLineOfTheDevice) {
  const std::string mountinfo =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "30 22 0:25 / /tmp rw,nosuid - tmpfs tmpfs rw,size=8g\n"
      "41 22 8:17 / /media/My\\040Disk rw shared:5 master:2 - exfat /dev/sdb1\\040x rw\n"
      "broken line\n";
  EXPECT_EQ(MountSourceOfDevice(mountinfo, 259, 2), "/dev/nvme0n1p2");
  EXPECT_EQ(MountSourceOfDevice(mountinfo, 0, 25), "tmpfs");
  EXPECT_EQ(MountSourceOfDevice(mountinfo, 8, 17), "/dev/sdb1 x");
  EXPECT_EQ(MountSourceOfDevice(mountinfo, 8, 1), "");
  EXPECT_EQ(MountSourceOfDevice("", 8, 1), "");
}

TEST(VolumeStatistics, UuidLinksNameTheDevice) {
  const testing::TemporaryFolder scratch("vell-by-uuid");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "by-uuid");
  { std::ofstream(dir / "sdz1") << "device"; }
  { std::ofstream(dir / "sdz2") << "device"; }
  fs::create_symlink(dir / "sdz1", dir / "by-uuid/5E1A-ABCD");
  EXPECT_EQ(VolumeIdOfSource((dir / "sdz1").string(), dir / "by-uuid"), "uuid:5e1a-abcd");
  EXPECT_EQ(VolumeIdOfSource((dir / "sdz2").string(), dir / "by-uuid"), (dir / "sdz2").string());
  EXPECT_EQ(VolumeIdOfSource("tmpfs", dir / "by-uuid"), "tmpfs");
}

TEST(VolumeStatistics, MissingComponentsWalkUpAndOtherFailuresAreReported) {
  VolumeStatistics root;
  ASSERT_TRUE(QueryVolumeStatistics("/", &root));
  EXPECT_GT(root.capacityBytes, 0u);
  VolumeStatistics deep;
  ASSERT_TRUE(QueryVolumeStatistics(fs::temp_directory_path() / "no/such/path/below", &deep));
  EXPECT_GT(deep.capacityBytes, 0u);
  int error_number = 0;
  VolumeStatistics through_file;
  EXPECT_FALSE(QueryVolumeStatistics("/proc/self/status/below", &through_file, &error_number));
  EXPECT_EQ(error_number, ENOTDIR);
}

}  // namespace
}  // namespace vell::platform

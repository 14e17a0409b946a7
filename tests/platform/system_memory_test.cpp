#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system_memory.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1ull << 20;

TEST(SystemMemory, ParsesMeminfoInKibibytes) {
  const MeasuredMemory m = ParseMeminfo(
      "MemTotal:       16384000 kB\nMemFree:          100 kB\nMemAvailable:    8192000 kB\n");
  EXPECT_EQ(m.totalBytes, 16384000ull * 1024);
  EXPECT_EQ(m.availableBytes, 8192000ull * 1024);
  EXPECT_EQ(ParseMeminfo("MemTotalX: 5 kB\n").totalBytes, 0u);
  EXPECT_EQ(ParseCgroupMemoryLimit("max\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupMemoryLimit("1073741824\n"), 1073741824u);
  EXPECT_EQ(ParseCgroupMemoryLimit("12abc"), std::nullopt);
}

class FakeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "proc/self");
    fs::create_directories(root_ / "cg/app/worker");
    Write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 12582912 kB\n");  // 16 GiB, 12 GiB
  }
  void Write(const std::string& relative, const std::string& text) { std::ofstream(root_ / relative) << text; }
  MeasuredMemory Measure() { return MeasureSystemMemoryAt((root_ / "proc").string(), (root_ / "cg").string()); }
  testing::TemporaryFolder scratch_{"vell-memory"};
  fs::path root_;
};

TEST_F(FakeHost, WithoutCgroupLimitsMeminfoStands) {
  Write("proc/self/cgroup", "0::/app/worker\n");
  Write("cg/app/worker/memory.max", "max\n");
  const MeasuredMemory m = Measure();
  EXPECT_EQ(m.totalBytes, 16384 * kMiB);
  EXPECT_EQ(m.availableBytes, 12288 * kMiB);
}

TEST_F(FakeHost, TheTightestAncestorLimitCapsTotalAndAvailable) {
  Write("proc/self/cgroup", "12:memory:/ignored\n0::/app/worker\n");
  Write("cg/app/worker/memory.max", "max\n");
  Write("cg/app/memory.max", std::to_string(4096 * kMiB) + "\n");
  Write("cg/app/memory.current", std::to_string(3072 * kMiB) + "\n");
  Write("cg/app/memory.stat", "anon 100\ninactive_file " + std::to_string(1024 * kMiB) + "\nactive_file 5\n");
  const MeasuredMemory m = Measure();
  EXPECT_EQ(m.totalBytes, 4096 * kMiB);
  EXPECT_EQ(m.availableBytes, 2048 * kMiB) << "limit - (current - inactive file cache)";
}

TEST_F(FakeHost, MissingFilesGiveZeroNotGuesses) {
  fs::remove(root_ / "proc/meminfo");
  const MeasuredMemory m = Measure();
  EXPECT_EQ(m.totalBytes, 0u);
  EXPECT_EQ(m.availableBytes, 0u);
}

}  // namespace
}  // namespace vell

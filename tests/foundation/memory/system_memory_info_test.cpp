#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/memory/system_memory_info.h"

namespace vell {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr const char* kTotal = "KESTRINE_DIAGNOSTIC_MEMORY_TOTAL_MIB";
constexpr const char* kAvailable = "KESTRINE_DIAGNOSTIC_MEMORY_AVAILABLE_MIB";

class SystemMemoryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    unsetenv(kTotal);
    unsetenv(kAvailable);
  }
  static void Set(const char* name, const char* value) { setenv(name, value, 1); }
};

TEST_F(SystemMemoryInfoTest, MeasuredFiguresStandOrFallBackWhenInconsistent) {
  struct Case {
    std::uint64_t total, available;
    std::uint64_t wantTotal, wantAvailable;
    std::int32_t source;
  };
  const Case cases[] = {
      {16 * kGiB, 10 * kGiB, 16 * kGiB, 10 * kGiB, kSystemMemoryFromHost},
      {0, 10 * kGiB, 8 * kGiB, 4 * kGiB, kSystemMemoryFallback},
      {16 * kGiB, 0, 8 * kGiB, 4 * kGiB, kSystemMemoryFallback},
      {4 * kGiB, 5 * kGiB, 8 * kGiB, 4 * kGiB, kSystemMemoryFallback},
  };
  for (const Case& c : cases) {
    const SystemMemoryInfo info = ResolveSystemMemoryInfo(c.total, c.available);
    EXPECT_EQ(info.totalBytes, c.wantTotal);
    EXPECT_EQ(info.availableBytes, c.wantAvailable);
    EXPECT_EQ(info.source, c.source);
  }
}

TEST_F(SystemMemoryInfoTest, OverridesReplaceFiguresAndBadValuesAreIgnored) {
  Set(kAvailable, "2048");
  SystemMemoryInfo info = ResolveSystemMemoryInfo(16 * kGiB, 12 * kGiB);
  EXPECT_EQ(info.totalBytes, 16 * kGiB);
  EXPECT_EQ(info.availableBytes, 2 * kGiB);
  EXPECT_EQ(info.source, kSystemMemoryFromOverride);

  for (const char* bad : {"2048MB", "0", "", "-5", "17592186044416", "1e3", " 2048"}) {
    Set(kAvailable, bad);
    info = ResolveSystemMemoryInfo(16 * kGiB, 12 * kGiB);
    EXPECT_EQ(info.availableBytes, 12 * kGiB) << '"' << bad << '"';
    EXPECT_EQ(info.source, kSystemMemoryFromHost) << '"' << bad << '"';
  }

  Set(kAvailable, "65536");  // above the total: capped
  Set(kTotal, "4096");
  info = ResolveSystemMemoryInfo(16 * kGiB, 12 * kGiB);
  EXPECT_EQ(info.totalBytes, 4 * kGiB);
  EXPECT_EQ(info.availableBytes, 4 * kGiB);

  Set(kTotal, "17592186044415");  // the largest accepted value
  unsetenv(kAvailable);
  info = ResolveSystemMemoryInfo(16 * kGiB, 12 * kGiB);
  EXPECT_EQ(info.totalBytes, 17592186044415ull << 20);
  EXPECT_EQ(info.availableBytes, 12 * kGiB);
  EXPECT_EQ(info.source, kSystemMemoryFromOverride);
}

TEST_F(SystemMemoryInfoTest, ThisMachineGivesConsistentFigures) {
  const SystemMemoryInfo info = ReadSystemMemoryInfo();
  EXPECT_GT(info.totalBytes, 0u);
  EXPECT_GT(info.availableBytes, 0u);
  EXPECT_LE(info.availableBytes, info.totalBytes);
}

}  // namespace
}  // namespace vell

#include "engine/input/raw/raw_open_isolation.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/test_data_path.h"

namespace vell {
namespace {

// A 4.6 KB mutated DNG on which LibRaw 0.20's directory parser crashes.
const std::string kCrashingDng = vell::test::TestDataPath("hostile/dng_libraw_parse_tiff_ifd_segv.dng");

TEST(RawOpenIsolation, AFileTheLibraryCrashesOnIsRefusedOnceAndRemembered) {
  ForgetRawOpenVerdicts();
  const std::uint64_t before = RawOpenProbeRuns();
  const RawOpenIsolation first = IsolateRawOpen(kCrashingDng);
  EXPECT_FALSE(first.safe);
  EXPECT_EQ(first.reason, "raw_open_failed");
  EXPECT_TRUE(first.probed);
  EXPECT_NE(first.detail.find("probe"), std::string::npos) << first.detail;
  const RawOpenIsolation second = IsolateRawOpen(kCrashingDng);
  EXPECT_FALSE(second.safe);
  EXPECT_EQ(second.reason, "raw_open_failed");
  EXPECT_FALSE(second.probed);
  EXPECT_EQ(RawOpenProbeRuns(), before + 1);
}

TEST(RawOpenIsolation, SoundAndCleanlyRefusedFilesMayBeOpenedHere) {
  ForgetRawOpenVerdicts();
  testing::TempDir dir;
  const std::string good = dir.File("good.dng");
  testing::SyntheticDngOptions options;
  ASSERT_TRUE(testing::WriteSyntheticDng(good, options));
  const std::string text = dir.File("text.dng");
  ASSERT_TRUE(testing::WriteFileBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'r', 'a', 'w'}));
  for (const std::string& path : {good, text}) {
    SCOPED_TRACE(path);
    const RawOpenIsolation verdict = IsolateRawOpen(path);
    EXPECT_TRUE(verdict.safe) << verdict.detail;
    EXPECT_TRUE(verdict.reason.empty());
  }
}

// A file changed in place is a new file: it is probed again.
TEST(RawOpenIsolation, AChangedFileIsProbedAgain) {
  ForgetRawOpenVerdicts();
  testing::TempDir dir;
  const std::string path = dir.File("changing.dng");
  testing::SyntheticDngOptions options;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));
  const std::uint64_t before = RawOpenProbeRuns();
  EXPECT_TRUE(IsolateRawOpen(path).safe);
  EXPECT_TRUE(IsolateRawOpen(path).safe);
  EXPECT_EQ(RawOpenProbeRuns(), before + 1);
  options.width = 96;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));
  EXPECT_TRUE(IsolateRawOpen(path).safe);
  EXPECT_EQ(RawOpenProbeRuns(), before + 2);
}

}  // namespace
}  // namespace vell

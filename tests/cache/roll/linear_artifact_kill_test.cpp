#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/roll/bounded_image_codecs.h"
#include "tests/cache/roll/roll_kill_support.h"
#include "tests/support/kill_at_seam.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

bool WriteArtifact(const fs::path& target) {
  std::string digest;
  const LinearArtifactBandProducer producer = [](int first, int rows, cv::Mat* band, std::string*) {
    *band = cv::Mat(rows, 5, CV_32FC3, cv::Scalar(first, 1, 2));
    return true;
  };
  return WriteLinearArtifactNpy(target, cv::Size(5, 200), producer, {}, &digest);
}

TEST(LinearArtifactCrashSafety, KilledWriteLeavesOldOrCompleteAndNoWorkingEntry) {
  for (bool with_old : {true, false}) {
    int total = 0;
    std::string new_content;
    {
      testing::TemporaryFolder folder("vell-linear-kill");
      if (with_old) cache_test::WriteFile(folder / "a.npy", "old");
      total = testing::RunKilledAtSeamCall(-1, [&] { return WriteArtifact(folder / "a.npy"); });
      ASSERT_GT(total, 3);
      new_content = cache_test::ReadFile(folder / "a.npy");
      ASSERT_EQ(new_content.size(), 80u + 200u * 5u * 12u);
    }
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
      testing::TemporaryFolder folder("vell-linear-kill");
      if (with_old) cache_test::WriteFile(folder / "a.npy", "old");
      ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, [&] { return WriteArtifact(folder / "a.npy"); }), 0) << kill_at;
      if (with_old) {
        EXPECT_TRUE(cache_test::Exists(folder / "a.npy")) << kill_at;
      }
      cache_test::ExpectAbsentOldOrComplete(folder / "a.npy", "old", new_content, kill_at);
      cache_test::CleanUpAndExpectNoWorkingEntry(folder.path(), kill_at);
    }
  }
}

}  // namespace
}  // namespace vell

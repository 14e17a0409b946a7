#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/roll/cache_file_writes.h"
#include "cache/roll/cache_write_authority.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "tests/cache/cache_test_files.h"
#include "tests/cache/roll/fake_cache_write_coordinator.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::FakeCacheWriteCoordinator;
using cache_test::ReadFile;

// Names in `dir` that the durable layer uses while it works.
std::vector<std::string> WorkingEntries(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kestrine-", 0) == 0) names.push_back(name);
  }
  return names;
}

class CacheFileWritesTest : public ::testing::Test {
 protected:
  void Install() {
    installed_ = CacheWriteAuthorityInstallation::Install(&coordinator_);
    ASSERT_TRUE(installed_.has_value());
  }
  void TearDown() override {
    if (installed_) installed_->Retire();
  }
  fs::path Target(const std::string& relative) const { return folder_ / relative; }

  testing::TemporaryFolder folder_{"vell-roll-writes"};
  FakeCacheWriteCoordinator coordinator_;
  std::optional<CacheWriteAuthorityInstallation> installed_;
};

TEST_F(CacheFileWritesTest, WithoutAnAuthorityTheFileIsWrittenAndCreatesItsFolders) {
  const fs::path target = Target("r.kestrine-cache/cache/thumbs/a.png");
  std::string error;
  ASSERT_TRUE(WriteCacheFile(target, "hello", &error)) << error;
  EXPECT_EQ(ReadFile(target), "hello");
  ASSERT_TRUE(WriteCacheFile(target, "again", &error)) << error;
  EXPECT_EQ(ReadFile(target), "again");
  EXPECT_TRUE(coordinator_.log->calls.empty());
  EXPECT_TRUE(WorkingEntries(folder_.path()).empty());
}

TEST_F(CacheFileWritesTest, EmptyBytesWriteAnEmptyFile) {
  const fs::path target = Target("c/empty.bin");
  ASSERT_TRUE(WriteCacheFile(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  CacheImageWrite entry{Target("c/empty2.bin"), "", cv::Mat()};
  ASSERT_TRUE(WriteCacheBatch({entry}));
  EXPECT_EQ(fs::file_size(entry.path), 0u);
}

TEST_F(CacheFileWritesTest, TheTicketPublishesTheCommittedSize) {
  Install();
  std::string error = "stale";
  ASSERT_TRUE(WriteCacheFile(Target("c/a.json"), "12345", &error));
  EXPECT_EQ(coordinator_.log->calls, std::vector<std::string>{"AdmitWrite"});
  ASSERT_EQ(coordinator_.log->published.size(), 1u);
  EXPECT_EQ(coordinator_.log->published[0], 5u);
}

TEST_F(CacheFileWritesTest, CancellationBeforeAnythingAsksForNoAdmission) {
  Install();
  std::string error;
  EXPECT_FALSE(WriteCacheFile(Target("c/a.json"), "x", &error, [] { return true; }));
  EXPECT_EQ(error, "cache_write_canceled");
  EXPECT_TRUE(coordinator_.log->calls.empty());
  EXPECT_FALSE(fs::exists(Target("c/a.json")));
}

TEST_F(CacheFileWritesTest, CancellationDuringTheWriteKeepsThePreviousFile) {
  const fs::path target = Target("c/big.bin");
  ASSERT_TRUE(WriteCacheFile(target, "previous"));
  const std::string big(3 * 262144, 'b');
  int asked = 0;
  std::string error;
  EXPECT_FALSE(WriteCacheFile(target, big, &error, [&] { return ++asked > 3; }));
  EXPECT_EQ(error, "cache_write_canceled");
  EXPECT_EQ(ReadFile(target), "previous");
  EXPECT_TRUE(WorkingEntries(folder_.path()).empty());
}

TEST_F(CacheFileWritesTest, ImmediateOptionalWritesRetryWhileTheRootIsBusy) {
  Install();
  coordinator_.refusals_left = 600;  // about 3 s of 5 ms pauses
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteCacheFile(Target("c/a.json"), "x", &error, {}, true, true)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(coordinator_.log->Count("TryAdmitOptionalWrite"), 601u);
  EXPECT_TRUE(error.empty());
}

TEST_F(CacheFileWritesTest, ImmediateOptionalWritesGiveUpAfterFiveSecondsOfBusyAnswers) {
  Install();
  coordinator_.refusals_left = 1000000;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriteCacheFile(Target("c/a.json"), "x", &error, {}, true, true));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, "cache_write_busy");
  EXPECT_GE(waited, std::chrono::milliseconds(5000));
  EXPECT_LT(waited, std::chrono::milliseconds(7000));
  EXPECT_FALSE(fs::exists(Target("c/a.json")));
}

TEST_F(CacheFileWritesTest, OtherRefusalsAndNonOptionalImmediateWritesFailAtOnce) {
  Install();
  coordinator_.refusals_left = 1;
  coordinator_.refusal = "cache_write_disabled";
  std::string error;
  EXPECT_FALSE(WriteCacheFile(Target("c/a.json"), "x", &error, {}, true, true));
  EXPECT_EQ(error, "cache_write_disabled");
  coordinator_.refusals_left = 1;
  coordinator_.refusal = "cache_write_busy";
  EXPECT_FALSE(WriteCacheFile(Target("c/a.json"), "x", &error, {}, true, false));
  EXPECT_EQ(error, "cache_write_busy");
  EXPECT_EQ(coordinator_.log->Count("TryAdmitOptionalWrite"), 1u);
  EXPECT_EQ(coordinator_.log->Count("TryAdmitWrite"), 1u);
}

TEST_F(CacheFileWritesTest, NineEntriesAreRefusedBeforeAnyWrite) {
  Install();
  std::vector<CacheImageWrite> writes;
  for (int i = 0; i < 9; ++i) writes.push_back({Target("c/e" + std::to_string(i)), "x", cv::Mat()});
  std::string error;
  std::size_t written = 99;
  EXPECT_FALSE(WriteCacheBatch(writes, &error, {}, &written));
  EXPECT_EQ(error, "cache_write_batch_size");
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(coordinator_.log->calls.empty());
  EXPECT_FALSE(fs::exists(Target("c")));
}

TEST_F(CacheFileWritesTest, BatchGoesUnderOneAdmissionAndWritesImagePixelsAfterTheBytes) {
  Install();
  cv::Mat big(4, 6, CV_8UC3);
  for (int i = 0; i < big.rows * big.cols * 3; ++i) big.data[i] = static_cast<unsigned char>(i);
  const cv::Mat window = big(cv::Rect(1, 1, 3, 2));  // not continuous
  ASSERT_FALSE(window.isContinuous());
  std::vector<CacheImageWrite> writes = {{Target("c/a.bin"), "HDR", window}, {Target("c/b.bin"), "", big}};
  std::size_t written = 0;
  std::string error;
  ASSERT_TRUE(WriteCacheBatch(writes, &error, {}, &written)) << error;
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(coordinator_.log->calls, std::vector<std::string>{"AdmitWriteBatch"});
  EXPECT_EQ(coordinator_.log->requested[0], 3u + 18u + 72u);
  ASSERT_EQ(coordinator_.log->published.size(), 1u);
  EXPECT_EQ(coordinator_.log->published[0], 93u);
  std::string expected = "HDR";
  for (int row = 1; row <= 2; ++row) {
    for (int byte = 3; byte < 12; ++byte) expected.push_back(static_cast<char>(row * 18 + byte));
  }
  EXPECT_EQ(ReadFile(writes[0].path), expected);
  EXPECT_EQ(ReadFile(writes[1].path), std::string(reinterpret_cast<const char*>(big.data), 72));
}

TEST_F(CacheFileWritesTest, BatchOfOneAndBatchesWithoutBatchSupportAreAdmittedEntryByEntry) {
  Install();
  ASSERT_TRUE(WriteCacheBatch({{Target("c/one"), "1", cv::Mat()}}));
  EXPECT_EQ(coordinator_.log->calls, std::vector<std::string>{"AdmitWrite"});
  coordinator_.batch_support = false;
  ASSERT_TRUE(WriteCacheBatch({{Target("c/a"), "1", cv::Mat()}, {Target("c/b"), "22", cv::Mat()}}, nullptr, {}, nullptr,
                              true, true));
  EXPECT_EQ(coordinator_.log->Count("TryAdmitOptionalWrite"), 2u);
  EXPECT_EQ(coordinator_.log->published, (std::vector<std::uint64_t>{1, 1, 2}));
}

TEST_F(CacheFileWritesTest, FailingSecondEntryKeepsTheFirstAndAbandonsTheTicketOnce) {
  Install();
  fs::create_directories(Target("c/b.bin"));  // a folder where the second file should go
  std::vector<CacheImageWrite> writes = {{Target("c/a.bin"), "first", cv::Mat()},
                                         {Target("c/b.bin"), "second", cv::Mat()},
                                         {Target("c/d.bin"), "third", cv::Mat()}};
  std::size_t written = 0;
  std::string error;
  EXPECT_FALSE(WriteCacheBatch(writes, &error, {}, &written));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(ReadFile(writes[0].path), "first");
  EXPECT_FALSE(fs::exists(writes[2].path));
  EXPECT_EQ(coordinator_.log->abandoned, 1);
  EXPECT_TRUE(coordinator_.log->published.empty());
  EXPECT_EQ(coordinator_.log->dropped_unfinished, 0);
}

TEST_F(CacheFileWritesTest, FailingFirstEntryDropsTheTicketUnfinished) {
  Install();
  fs::create_directories(Target("c/a.bin"));
  std::string error;
  EXPECT_FALSE(WriteCacheBatch({{Target("c/a.bin"), "x", cv::Mat()}, {Target("c/b.bin"), "y", cv::Mat()}}, &error));
  EXPECT_EQ(coordinator_.log->abandoned, 0);
  EXPECT_EQ(coordinator_.log->dropped_unfinished, 1);
}

TEST_F(CacheFileWritesTest, CancelledBatchIsSupersededAndAbandonsWhatWasWritten) {
  Install();
  int asked = 0;
  std::string error;
  std::size_t written = 0;
  const CacheWriteCancel cancel = [&] { return ++asked > 4; };
  EXPECT_FALSE(WriteCacheBatch({{Target("c/a"), "1", cv::Mat()}, {Target("c/b"), "2", cv::Mat()}}, &error, cancel,
                               &written, true, true));
  EXPECT_EQ(error, "cache_write_superseded");
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(coordinator_.log->abandoned, 1);
}

TEST_F(CacheFileWritesTest, ParentThroughALinkIsRefused) {
  fs::create_directories(Target("real"));
  fs::create_directory_symlink(Target("real"), Target("link"));
  std::string error;
  EXPECT_FALSE(WriteCacheFile(Target("link/sub/a.json"), "x", &error));
  EXPECT_EQ(error, "create directory failed");
  EXPECT_FALSE(fs::exists(Target("real/sub")));
}

}  // namespace
}  // namespace vell

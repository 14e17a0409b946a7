#include "engine/input/regular/row_band_workers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(RowBandWorkers, BandsCoverEveryRowOnceWithTheTallerBandsFirst) {
  struct Case {
    int rows;
    int bands;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {7, 7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
      {3, 9, {{0, 1}, {1, 2}, {2, 3}}},  // never more bands than rows
      {5, 0, {{0, 5}}},                  // at least one band
      {0, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows in " << c.bands);
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    RunRowBands(c.rows, c.bands, [&](int first, int end) {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(first, end);
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(RowBandWorkers, ABandsExceptionReachesTheCallerAfterEveryBandRan) {
  std::atomic<int> ran(0);
  EXPECT_THROW(RunRowBands(40, 8,
                           [&](int first, int) {
                             ++ran;
                             if (first == 0) throw std::runtime_error("band failed");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 8);
}

TEST(RowBandWorkers, BandCountFollowsThePixelCount) {
  EXPECT_EQ(RowBandCount(0), 1);
  EXPECT_EQ(RowBandCount(262143), 1);
  EXPECT_GE(RowBandCount(24000000), 1);
  EXPECT_LE(RowBandCount(24000000), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace
}  // namespace vell

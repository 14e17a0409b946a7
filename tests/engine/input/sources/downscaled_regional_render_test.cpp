#include "engine/input/sources/downscaled_regional_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

// A synthetic source: value of (x, y) is a smooth gradient per channel.
// Records every rectangle it was asked for.
struct GradientSource {
  int width;
  int height;
  std::vector<cv::Rect> reads;
  int type = CV_32FC3;

  DownscaleRegionReader Reader() {
    return [this](const cv::Rect& r, cv::Mat* out, std::string*) {
      reads.push_back(r);
      cv::Mat m(r.height, r.width, CV_32FC3);
      for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
          const float fx = static_cast<float>(r.x + x) / width;
          const float fy = static_cast<float>(r.y + y) / height;
          m.at<cv::Vec3f>(y, x) = cv::Vec3f(fx, fy, 0.5f);
        }
      }
      if (type != CV_32FC3) m.convertTo(*out, type); else *out = m;
      if (type == CV_32FC1) *out = cv::Mat(r.height, r.width, CV_32FC1, cv::Scalar(0.5));
      return true;
    };
  }
};

TEST(DownscaleRegionalSource, AreaModeSizeStripsAndAverages) {
  GradientSource src{600, 400, {}};
  const cv::Mat out = DownscaleRegionalSource(600, 400, 190, kDownscaleModeArea, src.Reader(), nullptr, nullptr, 32);
  ASSERT_EQ(out.type(), CV_32FC3);
  EXPECT_EQ(out.cols, 190);
  EXPECT_EQ(out.rows, 127);  // 400 * 190 / 600 = 126.67 rounded
  // Strips cover every row once, the last one at its real height.
  ASSERT_EQ(src.reads.size(), 13u);
  EXPECT_EQ(src.reads.back(), cv::Rect(0, 384, 600, 16));
  // A constant channel stays constant; the gradient stays a gradient.
  for (int y = 0; y < out.rows; y += 9) {
    EXPECT_NEAR(out.at<cv::Vec3f>(y, 50)[2], 0.5f, 1e-5);
    // Each output row averages 600 / 190 source rows (the last one fewer).
    const double x = 600.0 / 190.0;
    const double end = std::min(400.0, (y + 1) * x);
    const double expectedY = ((y * x + end) / 2.0 - 0.5) / 400.0;
    EXPECT_NEAR(out.at<cv::Vec3f>(y, 50)[1], expectedY, 1e-4) << y;
  }
}

TEST(DownscaleRegionalSource, SmallSourcesAndEnlarging) {
  GradientSource area{50, 30, {}};
  cv::Mat same = DownscaleRegionalSource(50, 30, 100, kDownscaleModeArea, area.Reader(), nullptr, nullptr, 32);
  EXPECT_EQ(same.size(), cv::Size(50, 30));
  EXPECT_NEAR(same.at<cv::Vec3f>(10, 20)[0], 20.0f / 50, 1e-6);

  GradientSource lanczos{50, 30, {}};
  cv::Mat enlarged = DownscaleRegionalSource(50, 30, 100, kDownscaleModeLanczos4, lanczos.Reader(), nullptr, nullptr, 8);
  EXPECT_EQ(enlarged.size(), cv::Size(100, 60));
  ASSERT_EQ(lanczos.reads.size(), 1u);
  EXPECT_EQ(lanczos.reads[0], cv::Rect(0, 0, 50, 30));

  GradientSource shrink{300, 200, {}};
  cv::Mat shrunk = DownscaleRegionalSource(300, 200, 97, kDownscaleModeLanczos4, shrink.Reader(), nullptr, nullptr, 32);
  EXPECT_EQ(shrunk.size(), cv::Size(96, 64));  // 300 * 97 / 300 truncates to 96
  EXPECT_NEAR(shrunk.at<cv::Vec3f>(30, 40)[2], 0.5f, 1e-4);
}

TEST(DownscaleRegionalSource, FailuresAndCancellation) {
  GradientSource grey{100, 100, {}};
  grey.type = CV_32FC1;
  EXPECT_TRUE(DownscaleRegionalSource(100, 100, 10, kDownscaleModeArea, grey.Reader(), nullptr, nullptr, 32).empty());

  DownscaleRegionReader wrongSize = [](const cv::Rect& r, cv::Mat* out, std::string*) {
    *out = cv::Mat(r.height, r.width + 1, CV_32FC3, cv::Scalar::all(0));
    return true;
  };
  EXPECT_TRUE(DownscaleRegionalSource(100, 100, 10, kDownscaleModeArea, wrongSize, nullptr, nullptr, 32).empty());

  DownscaleRegionReader failing = [](const cv::Rect&, cv::Mat*, std::string* error) {
    if (error) *error = "read_failed";
    return false;
  };
  std::string error;
  EXPECT_TRUE(DownscaleRegionalSource(100, 100, 10, kDownscaleModeArea, failing, nullptr, &error, 32).empty());
  EXPECT_EQ(error, "read_failed");

  // Cancelled after every strip was read: still nothing is returned.
  GradientSource src{100, 64, {}};
  int calls = 0;
  const CancelToken cancelAtEnd([&] { return ++calls > 2; });
  EXPECT_TRUE(DownscaleRegionalSource(100, 64, 10, kDownscaleModeArea, src.Reader(), cancelAtEnd, nullptr, 32).empty());
  EXPECT_EQ(src.reads.size(), 2u);

  // Cancelled early: no further strip is read.
  GradientSource early{100, 640, {}};
  std::atomic<bool> stop{false};
  DownscaleRegionReader stoppingReader = [&, inner = early.Reader()](const cv::Rect& r, cv::Mat* out, std::string* e) {
    stop = true;
    return inner(r, out, e);
  };
  EXPECT_TRUE(DownscaleRegionalSource(100, 640, 10, kDownscaleModeArea, stoppingReader, [&] { return stop.load(); }, nullptr, 32).empty());
  EXPECT_EQ(early.reads.size(), 1u);

  EXPECT_TRUE(DownscaleRegionalSource(0, 10, 10, kDownscaleModeArea, src.Reader(), nullptr, nullptr, 32).empty());
  EXPECT_TRUE(DownscaleRegionalSource(10, 10, 10, kDownscaleModeArea, nullptr, nullptr, nullptr, 32).empty());
  EXPECT_TRUE(DownscaleRegionalSource(10, 10, 10, kDownscaleModeArea, src.Reader(), nullptr, nullptr, 0).empty());
}

TEST(RowWeights, EveryOutputRowSumsToOne) {
  struct Case { int source; int output; } cases[] = {{4000, 1267}, {100, 1}, {7, 3}, {10, 10}, {1000, 333}};
  for (const auto& c : cases) {
    const AreaRowTable area = BuildAreaRowWeights(c.source, c.output, false, static_cast<double>(c.source) / c.output);
    ASSERT_EQ(area.size(), static_cast<std::size_t>(c.source)) << c.source << "->" << c.output;
    std::vector<double> areaSums(static_cast<std::size_t>(c.output), 0.0);
    for (const AreaRowWeight& e : area) {
      for (int s = 0; s < 2; ++s) {
        if (e.row[s] >= 0) areaSums[static_cast<std::size_t>(e.row[s])] += e.weight[s];
      }
    }
    // Slivers under a thousandth of a row are dropped.
    for (double sum : areaSums) EXPECT_NEAR(sum, 1.0, 1e-3) << c.source << "->" << c.output;

    const LanczosRowTable lanczos = BuildLanczos4RowWeights(c.source, c.output);
    ASSERT_EQ(lanczos.size(), static_cast<std::size_t>(c.source));
    std::vector<double> lanczosSums(static_cast<std::size_t>(c.output), 0.0);
    for (const auto& list : lanczos) {
      for (const auto& [row, weight] : list) lanczosSums[static_cast<std::size_t>(row)] += weight;
    }
    for (double sum : lanczosSums) EXPECT_NEAR(sum, 1.0, 1e-5) << c.source << "->" << c.output;
  }
  // One output row from many: every source row contributes to row 0.
  const AreaRowTable one = BuildAreaRowWeights(100, 1, true, 100.0);
  for (const AreaRowWeight& e : one) {
    EXPECT_EQ(e.row[0], 0);
    EXPECT_EQ(e.row[1], -1);
    EXPECT_FLOAT_EQ(e.weight[0], 0.01f);
  }
}

TEST(RowWeights, RefusedTables) {
  EXPECT_TRUE(BuildAreaRowWeights(0, 0, true, 1.0).empty());
  EXPECT_TRUE(BuildAreaRowWeights(5, 10, true, 1.0).empty());
  EXPECT_TRUE(BuildAreaRowWeights(10, 5, true, 0.5).empty());
  EXPECT_TRUE(BuildAreaRowWeights(10, 5, true, std::nan("")).empty());
  // Too few output rows for the factor leaves source rows unused.
  EXPECT_TRUE(BuildAreaRowWeights(10, 2, false, 2.0).empty());
  EXPECT_FALSE(BuildAreaRowWeights(10, 2, true, 2.0).empty());
  EXPECT_TRUE(BuildLanczos4RowWeights(5, 10).empty());
}

}  // namespace
}  // namespace vell

#include "engine/film/density/density_llf_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

namespace vell {
namespace {

const double kW[5] = {0.05, 0.25, 0.4, 0.25, 0.05};

// The levels written out as two-dimensional sums over the 25 taps, the way
// they are defined, to check the separable passes against.
cv::Mat ReferenceReduce(const cv::Mat& in) {
  const int cn = in.channels();
  cv::Mat out((in.rows + 1) / 2, (in.cols + 1) / 2, in.type());
  for (int i = 0; i < out.rows; ++i)
    for (int j = 0; j < out.cols; ++j)
      for (int c = 0; c < cn; ++c) {
        double sum = 0.0;
        double weight = 0.0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int y = 2 * i + dy;
            const int x = 2 * j + dx;
            if (y < 0 || y >= in.rows || x < 0 || x >= in.cols) continue;
            const double w = kW[dy + 2] * kW[dx + 2];
            sum += w * in.ptr<double>(y)[x * cn + c];
            weight += w;
          }
        out.ptr<double>(i)[j * cn + c] = sum / weight;
      }
  return out;
}

cv::Mat ReferenceExpand(const cv::Mat& in, cv::Size size) {
  const int cn = in.channels();
  cv::Mat up = cv::Mat::zeros(size, in.type());
  cv::Mat mask = cv::Mat::zeros(size, CV_64FC1);
  for (int i = 0; i < in.rows && 2 * i < size.height; ++i)
    for (int j = 0; j < in.cols && 2 * j < size.width; ++j) {
      for (int c = 0; c < cn; ++c) up.ptr<double>(2 * i)[2 * j * cn + c] = in.ptr<double>(i)[j * cn + c];
      mask.at<double>(2 * i, 2 * j) = 1.0;
    }
  cv::Mat out(size, in.type());
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int c = 0; c < cn; ++c) {
        double sum = 0.0;
        double weight = 0.0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int yy = y + dy;
            const int xx = x + dx;
            if (yy < 0 || yy >= size.height || xx < 0 || xx >= size.width) continue;
            const double w = kW[dy + 2] * kW[dx + 2];
            sum += w * up.ptr<double>(yy)[xx * cn + c];
            weight += w * mask.at<double>(yy, xx);
          }
        out.ptr<double>(y)[x * cn + c] = sum / weight;
      }
  return out;
}

cv::Mat ReferenceReduceExtreme(const cv::Mat& in, bool minimum) {
  cv::Mat out((in.rows + 1) / 2, (in.cols + 1) / 2, CV_64FC1);
  for (int i = 0; i < out.rows; ++i)
    for (int j = 0; j < out.cols; ++j) {
      double v = minimum ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      for (int y = std::max(0, 2 * i - 2); y <= std::min(in.rows - 1, 2 * i + 2); ++y)
        for (int x = std::max(0, 2 * j - 2); x <= std::min(in.cols - 1, 2 * j + 2); ++x)
          v = minimum ? std::min(v, in.at<double>(y, x)) : std::max(v, in.at<double>(y, x));
      out.at<double>(i, j) = v;
    }
  return out;
}

cv::Mat ReferenceFootprint(const cv::Mat& fine, const cv::Mat& coarse, bool minimum) {
  cv::Mat out(fine.size(), CV_64FC1);
  for (int y = 0; y < fine.rows; ++y)
    for (int x = 0; x < fine.cols; ++x) {
      double v = fine.at<double>(y, x);
      for (int r = 0; r < coarse.rows; ++r)
        for (int c = 0; c < coarse.cols; ++c) {
          if (2 * r < y - 2 || 2 * r > y + 2 || 2 * c < x - 2 || 2 * c > x + 2) continue;
          v = minimum ? std::min(v, coarse.at<double>(r, c)) : std::max(v, coarse.at<double>(r, c));
        }
      out.at<double>(y, x) = v;
    }
  return out;
}

cv::Mat Noise(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG(static_cast<std::uint64_t>(seed)).fill(m, cv::RNG::UNIFORM, -1.0, 3.0);
  return m;
}

TEST(DensityLlfPyramid, HandDerivedRow) {
  const cv::Mat row = (cv::Mat_<double>(1, 5) << 1, 2, 3, 4, 5);
  const cv::Mat reduced = ReducePyramidLevel(row);
  ASSERT_EQ(reduced.size(), cv::Size(3, 1));
  // Border taps renormalised: (0.4, 0.25, 0.05) / 0.7 at both ends.
  EXPECT_NEAR(reduced.at<double>(0, 0), 1.5, 1e-14);
  EXPECT_NEAR(reduced.at<double>(0, 1), 3.0, 1e-14);
  EXPECT_NEAR(reduced.at<double>(0, 2), 4.5, 1e-14);

  const cv::Mat expanded = ExpandPyramidLevel(reduced, cv::Size(5, 1));
  ASSERT_EQ(expanded.size(), cv::Size(5, 1));
  const double expected[] = {0.75 / 0.45, 2.25, 3.0, 3.75, 1.95 / 0.45};
  for (int x = 0; x < 5; ++x) EXPECT_NEAR(expanded.at<double>(0, x), expected[x], 1e-14) << x;
}

TEST(DensityLlfPyramid, SeparablePassesMatchTheTwoDimensionalSums) {
  const cv::Size sizes[] = {{1, 1}, {2, 1}, {1, 7}, {13, 9}, {16, 16}, {37, 6}};
  int seed = 1;
  for (const cv::Size size : sizes) {
    for (const int type : {CV_64FC1, CV_64FC3}) {
      SCOPED_TRACE(testing::Message() << size << " channels " << CV_MAT_CN(type));
      const cv::Mat image = Noise(size.height, size.width, type, seed++);
      const cv::Mat reduced = ReducePyramidLevel(image);
      EXPECT_LT(cv::norm(reduced, ReferenceReduce(image), cv::NORM_INF), 1e-13);
      EXPECT_LT(cv::norm(ExpandPyramidLevel(reduced, size), ReferenceExpand(reduced, size), cv::NORM_INF), 1e-13);
    }
    const cv::Mat image = Noise(size.height, size.width, CV_64FC1, seed++);
    const cv::Mat low = ReducePyramidMinimum(image);
    const cv::Mat high = ReducePyramidMaximum(image);
    EXPECT_EQ(cv::norm(low, ReferenceReduceExtreme(image, true), cv::NORM_INF), 0.0) << size;
    EXPECT_EQ(cv::norm(high, ReferenceReduceExtreme(image, false), cv::NORM_INF), 0.0) << size;
    EXPECT_EQ(cv::norm(FootprintMinimum(image, low), ReferenceFootprint(image, low, true), cv::NORM_INF), 0.0)
        << size;
    EXPECT_EQ(cv::norm(FootprintMaximum(image, high), ReferenceFootprint(image, high, false), cv::NORM_INF), 0.0)
        << size;
  }
}

TEST(DensityLlfPyramid, ExpandWithoutNearbySamplesGivesZero) {
  const cv::Mat one(1, 1, CV_64FC1, cv::Scalar(5.0));
  const cv::Mat expanded = ExpandPyramidLevel(one, cv::Size(6, 1));
  EXPECT_NEAR(expanded.at<double>(0, 2), 5.0, 1e-15);
  EXPECT_EQ(expanded.at<double>(0, 3), 0.0);
  EXPECT_EQ(expanded.at<double>(0, 5), 0.0);
}

}  // namespace
}  // namespace vell

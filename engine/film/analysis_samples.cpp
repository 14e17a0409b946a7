#include "engine/film/analysis_samples.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/film/film_reasons.h"
#include "engine/film/transmittance_density.h"

namespace vell {
namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

// Quantile with linear interpolation at position q * (n - 1).
double Quantile(std::vector<double>& sorted, double q) {
  const double p = q * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(p));
  const std::size_t j = std::min(sorted.size() - 1, i + 1);
  return sorted[i] + (p - static_cast<double>(i)) * (sorted[j] - sorted[i]);
}

double RelativeTransmittance(double median, double density) {
  const double exponent = std::min(std::log(10.0) * (median - density), 80.0);
  return std::max(std::exp(exponent), 1.8048513878454153e-35);
}

}  // namespace

cv::Mat SelectReliableAnalysisSamples(const cv::Mat& transmittance, double* lift) {
  if (transmittance.empty() || transmittance.type() != CV_32FC3) return {};
  cv::Mat density(transmittance.size(), CV_64FC3);
  for (int y = 0; y < transmittance.rows; ++y) {
    const float* t = transmittance.ptr<float>(y);
    double* d = density.ptr<double>(y);
    for (int i = 0; i < 3 * transmittance.cols; ++i) {
      d[i] = std::isfinite(t[i]) ? DensityFromTransmittance(t[i]) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (!lift) return density;
  const AnalysisSampleAdmission admission = CollectAnalysisSamples(density);
  if (cv::countNonZero(admission.mask) == 0) throw std::invalid_argument(film_reason::kNoReliableAnalysisSamples);
  double smallest = std::numeric_limits<double>::infinity();
  for (int y = 0; y < density.rows; ++y) {
    const double* d = density.ptr<double>(y);
    const std::uint8_t* m = admission.mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < density.cols; ++x) {
      if (m[x]) smallest = std::min({smallest, d[3 * x], d[3 * x + 1], d[3 * x + 2]});
    }
  }
  *lift = std::max(-smallest, 0.0);
  if (*lift != 0.0) density += cv::Scalar::all(*lift);
  return density;
}

AnalysisSampleAdmission CollectAnalysisSamples(const cv::Mat& density) {
  AnalysisSampleAdmission result;
  if (density.empty() || density.type() != CV_64FC3) return result;
  const int rows = density.rows;
  const int cols = density.cols;
  result.mask = cv::Mat::ones(density.size(), CV_8UC1);
  result.repaired = density;

  std::vector<double> channel[3];
  for (int y = 0; y < rows; ++y) {
    const double* d = density.ptr<double>(y);
    std::uint8_t* m = result.mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      if (!std::isfinite(d[3 * x]) || !std::isfinite(d[3 * x + 1]) || !std::isfinite(d[3 * x + 2])) {
        m[x] = 0;
        ++result.nonFiniteCount;
        continue;
      }
      for (int c = 0; c < 3; ++c) channel[c].push_back(d[3 * x + c]);
    }
  }
  double median[3];
  for (int c = 0; c < 3; ++c) median[c] = Median(channel[c]);

  if (channel[0].size() > 24 && rows >= 5 && cols >= 5) {
    cv::Mat relative(density.size(), CV_64FC3, cv::Scalar::all(0));
    double fence[3];
    for (int c = 0; c < 3; ++c) {
      std::vector<double> w;
      w.reserve(channel[c].size());
      for (double v : channel[c]) w.push_back(RelativeTransmittance(median[c], v));
      std::sort(w.begin(), w.end());
      const double q1 = Quantile(w, 0.25);
      const double q3 = Quantile(w, 0.75);
      fence[c] = q3 + 3.0 * (q3 - q1);
    }
    cv::Mat candidates = cv::Mat::zeros(density.size(), CV_8UC1);
    for (int y = 0; y < rows; ++y) {
      const double* d = density.ptr<double>(y);
      double* w = relative.ptr<double>(y);
      for (int x = 0; x < cols; ++x) {
        if (!result.mask.at<std::uint8_t>(y, x)) continue;
        bool above = false;
        for (int c = 0; c < 3; ++c) {
          w[3 * x + c] = RelativeTransmittance(median[c], d[3 * x + c]);
          above = above || w[3 * x + c] > fence[c];
        }
        if (above) candidates.at<std::uint8_t>(y, x) = 1;
      }
    }
    cv::Mat labels, stats, centroids;
    cv::connectedComponentsWithStats(candidates, labels, stats, centroids, 8, CV_32S);
    std::vector<cv::Point> rejected;
    for (int y = 2; y < rows - 2; ++y) {
      for (int x = 2; x < cols - 2; ++x) {
        if (!candidates.at<std::uint8_t>(y, x)) continue;
        const int label = labels.at<int>(y, x);
        if (stats.at<int>(label, cv::CC_STAT_AREA) > 4 || stats.at<int>(label, cv::CC_STAT_WIDTH) > 3 ||
            stats.at<int>(label, cv::CC_STAT_HEIGHT) > 3) {
          continue;
        }
        int hits = 0;
        bool aboveFence = false;
        for (int c = 0; c < 3; ++c) {
          std::vector<double> window;
          for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
              if (result.mask.at<std::uint8_t>(y + dy, x + dx)) {
                window.push_back(relative.at<cv::Vec3d>(y + dy, x + dx)[c]);
              }
            }
          }
          if (window.size() < 13) continue;
          const double n = Median(window);
          std::vector<double> deviation;
          for (double v : window) deviation.push_back(std::fabs(v - n));
          const double sigma = std::max(1.4826 * Median(deviation), std::max(std::fabs(n), 1.0) * std::ldexp(1.0, -18));
          const double value = relative.at<cv::Vec3d>(y, x)[c];
          if (value - n > 6.0 * sigma) {
            ++hits;
            aboveFence = aboveFence || value > fence[c];
          }
        }
        if (hits >= 2 && aboveFence) rejected.emplace_back(x, y);
      }
    }
    for (const cv::Point& p : rejected) {
      result.mask.at<std::uint8_t>(p) = 0;
      ++result.outlierCount;
    }
  }

  if (result.nonFiniteCount > 0 || result.outlierCount > 0) {
    cv::erode(result.mask, result.mask, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    result.repaired = density.clone();
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        if (result.mask.at<std::uint8_t>(y, x)) continue;
        for (int c = 0; c < 3; ++c) {
          std::vector<double> window;
          for (int yy = std::max(0, y - 2); yy <= std::min(rows - 1, y + 2); ++yy) {
            for (int xx = std::max(0, x - 2); xx <= std::min(cols - 1, x + 2); ++xx) {
              if (result.mask.at<std::uint8_t>(yy, xx)) window.push_back(density.at<cv::Vec3d>(yy, xx)[c]);
            }
          }
          result.repaired.at<cv::Vec3d>(y, x)[c] = window.empty() ? median[c] : Median(window);
        }
      }
    }
  }
  return result;
}

}  // namespace vell

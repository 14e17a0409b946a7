#include "engine/film/analysis/analysis_samples.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/film/film_reasons.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/film/density/transmittance_density.h"

namespace vell {
namespace {

constexpr const char* kAdmissionStage = "analysis_sample_admission";
constexpr int kCancelRowStride = 32;

// The middle element, or the mean of the two middle elements (reordering
// the values).
double Median(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const std::size_t mid = values.size() / 2;
  PartialSelect(values, mid);
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

// Quantile with linear interpolation at position q * (n - 1) of a
// non-empty list (reordering it).
double Quantile(std::vector<double>& values, double q) {
  const double p = q * static_cast<double>(values.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(p));
  PartialSelect(values, i);
  const double low = values[i];
  const double high =
      i + 1 < values.size() ? *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end()) : low;
  return low + (p - static_cast<double>(i)) * (high - low);
}

void CheckRow(const EngineCallHooks& hooks, int y) {
  if (y % kCancelRowStride == 0) ThrowIfFitCancelled(hooks);
}

double RelativeTransmittance(double median, double density) {
  const double exponent = std::min(std::log(10.0) * (median - density), 80.0);
  return std::max(std::exp(exponent), 1.8048513878454153e-35);
}

}  // namespace

cv::Mat SelectReliableAnalysisSamples(const cv::Mat& transmittance, double* lift, const EngineCallHooks& hooks) {
  ThrowIfFitCancelled(hooks);
  if (transmittance.empty() || transmittance.type() != CV_32FC3) return {};
  cv::Mat density(transmittance.size(), CV_64FC3);
  for (int y = 0; y < transmittance.rows; ++y) {
    CheckRow(hooks, y);
    const float* t = transmittance.ptr<float>(y);
    double* d = density.ptr<double>(y);
    for (int i = 0; i < 3 * transmittance.cols; ++i) {
      d[i] = std::isfinite(t[i]) ? DensityFromTransmittance(t[i]) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (!lift) return density;
  const AnalysisSampleAdmission admission = CollectAnalysisSamples(density, hooks);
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

AnalysisSampleAdmission CollectAnalysisSamples(const cv::Mat& density, const EngineCallHooks& hooks) {
  const FitStageTimer timer(hooks, kAdmissionStage, -1);
  ThrowIfFitCancelled(hooks);
  AnalysisSampleAdmission result;
  if (density.empty() || density.type() != CV_64FC3) return result;
  const int rows = density.rows;
  const int cols = density.cols;
  // Masks here are filled directly, never through cv::Mat::ones or zeros:
  // their lazily made expression singleton would first be touched by racing
  // workers when frames are admitted in parallel.
  result.mask = cv::Mat(density.size(), CV_8UC1, cv::Scalar(1));
  result.repaired = density;

  std::vector<double> channel[3];
  for (std::vector<double>& values : channel) values.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int y = 0; y < rows; ++y) {
    CheckRow(hooks, y);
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
    // The collected densities become relative transmittances in place.
    double fence[3];
    for (int c = 0; c < 3; ++c) {
      std::vector<double>& w = channel[c];
      for (double& v : w) v = RelativeTransmittance(median[c], v);
      const double q1 = Quantile(w, 0.25);
      const double q3 = Quantile(w, 0.75);
      fence[c] = q3 + 3.0 * (q3 - q1);
    }
    const auto relative = [&](int y, int x, int c) {
      return RelativeTransmittance(median[c], density.at<cv::Vec3d>(y, x)[c]);
    };
    cv::Mat candidates(density.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; ++y) {
      CheckRow(hooks, y);
      const double* d = density.ptr<double>(y);
      for (int x = 0; x < cols; ++x) {
        if (!result.mask.at<std::uint8_t>(y, x)) continue;
        bool above = false;
        for (int c = 0; c < 3; ++c) above = above || RelativeTransmittance(median[c], d[3 * x + c]) > fence[c];
        if (above) candidates.at<std::uint8_t>(y, x) = 1;
      }
    }
    cv::Mat labels, stats, centroids;
    cv::connectedComponentsWithStats(candidates, labels, stats, centroids, 8, CV_32S);
    std::vector<cv::Point> rejected;
    for (int y = 2; y < rows - 2; ++y) {
      CheckRow(hooks, y);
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
                window.push_back(relative(y + dy, x + dx, c));
              }
            }
          }
          if (window.size() < 13) continue;
          const double n = Median(window);
          std::vector<double> deviation;
          for (double v : window) deviation.push_back(std::fabs(v - n));
          const double sigma = std::max(1.4826 * Median(deviation), std::max(std::fabs(n), 1.0) * std::ldexp(1.0, -18));
          const double value = relative(y, x, c);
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

  for (std::vector<double>& values : channel) std::vector<double>().swap(values);

  if (result.nonFiniteCount > 0 || result.outlierCount > 0) {
    cv::erode(result.mask, result.mask, cv::Mat(3, 3, CV_8UC1, cv::Scalar(1)), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    result.repaired = density.clone();
    for (int y = 0; y < rows; ++y) {
      CheckRow(hooks, y);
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

namespace vell {
namespace {

bool ValidQuantile(double quantilePercent) {
  return std::isfinite(quantilePercent) && quantilePercent >= 0.0 && quantilePercent <= 100.0;
}

// The interpolated value at q / 100 * (n - 1) of an ascending, non-empty list.
float SortedQuantile(const std::vector<float>& sorted, double quantilePercent) {
  const double p = quantilePercent / 100.0 * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(p));
  const std::size_t j = std::min(i + 1, sorted.size() - 1);
  const double frac = p - static_cast<double>(i);
  return static_cast<float>(static_cast<double>(sorted[i]) * (1.0 - frac) + static_cast<double>(sorted[j]) * frac);
}

}  // namespace

PostCcmQuantileEstimate EstimatePostCcmPixelMinShift(const std::vector<cv::Mat>& images, double quantilePercent,
                                                     float target) {
  PostCcmQuantileEstimate estimate;
  estimate.method = kPostCcmFrameMethod;
  estimate.quantilePercent = quantilePercent;
  estimate.target = target;
  if (!ValidQuantile(quantilePercent) || !std::isfinite(target)) return estimate;
  std::vector<float> minima;
  for (const cv::Mat& image : images) {
    if (image.empty() || image.type() != CV_32FC3) return estimate;
    for (int y = 0; y < image.rows; ++y) {
      const float* p = image.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x, p += 3) {
        ++estimate.totalPixels;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
          ++estimate.nonFinitePixels;
          continue;
        }
        ++estimate.finitePixels;
        const float v = std::min({p[0], p[1], p[2]});
        minima.push_back(v);
        if (v < target) ++estimate.pixelsBelowTarget;
        for (int c = 0; c < 3; ++c) estimate.negativeChannels += p[c] < 0.0f ? 1 : 0;
      }
    }
  }
  if (!minima.empty()) {
    std::sort(minima.begin(), minima.end());
    estimate.quantileValue = SortedQuantile(minima, quantilePercent);
    estimate.shift = std::max(target - estimate.quantileValue, 0.0f);
    for (const cv::Mat& image : images) {
      for (int y = 0; y < image.rows; ++y) {
        const float* p = image.ptr<float>(y);
        for (int x = 0; x < image.cols; ++x, p += 3) {
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
          if (std::min({p[0], p[1], p[2]}) + estimate.shift < target) ++estimate.pixelsBelowTargetAfterShift;
          for (int c = 0; c < 3; ++c) estimate.negativeChannelsAfterShift += p[c] + estimate.shift < 0.0f ? 1 : 0;
        }
      }
    }
  }
  estimate.evaluatedAfterShift = 1;
  estimate.valid = 1;
  return estimate;
}

PostCcmQuantileEstimate EstimatePostCcmPixelMinShift(const cv::Mat& image, double quantilePercent, float target) {
  return EstimatePostCcmPixelMinShift(std::vector<cv::Mat>{image}, quantilePercent, target);
}

PostCcmQuantileEstimate AggregatePostCcmFrameShifts(const std::vector<PostCcmQuantileEstimate>& frames,
                                                    double quantilePercent) {
  PostCcmQuantileEstimate roll;
  roll.method = kPostCcmRollMethod;
  roll.quantilePercent = quantilePercent;
  if (!ValidQuantile(quantilePercent) || frames.empty()) return roll;
  std::vector<float> shifts;
  for (const PostCcmQuantileEstimate& frame : frames) {
    if (!frame.valid || !std::isfinite(frame.shift) || !(frame.target == frames.front().target)) return roll;
    shifts.push_back(frame.shift);
    roll.totalPixels += frame.totalPixels;
    roll.finitePixels += frame.finitePixels;
    roll.nonFinitePixels += frame.nonFinitePixels;
    roll.pixelsBelowTarget += frame.pixelsBelowTarget;
    roll.negativeChannels += frame.negativeChannels;
  }
  std::sort(shifts.begin(), shifts.end());
  roll.quantileValue = SortedQuantile(shifts, quantilePercent);
  roll.shift = roll.quantileValue;
  roll.target = frames.front().target;
  roll.evaluatedAfterShift = 0;
  roll.valid = 1;
  return roll;
}

}  // namespace vell

#include "engine/film/analysis/auto_exposure.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/film/film_reasons.h"
#include "engine/film/fit/partial_selection.h"

namespace vell {
namespace {

constexpr int kCancelRowStride = 32;
constexpr int kHistogramBins = 8192;
constexpr double kGainFloor = 1e-6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void ValidateMask(const cv::Mat& codes, const cv::Mat& mask) {
  if (mask.empty()) return;
  if (mask.type() != CV_8UC1 || mask.size() != codes.size()) {
    throw std::invalid_argument(film_reason::kInvalidAnalysisSampleMask);
  }
}

double Luminance(const float* p) {
  return 1023.0 * (0.2126 * static_cast<double>(p[0]) + 0.7152 * static_cast<double>(p[1]) +
                   0.0722 * static_cast<double>(p[2]));
}

// The valid mask (the given mask, or all ones, with non-finite pixels
// cleared) and the luminance codes; `valid` collects the valid pixels'
// luminance in row order.
void ValidMaskAndLuminance(const cv::Mat& codes, const cv::Mat& mask, cv::Mat& m, cv::Mat& luminance,
                           std::vector<double>& valid, const EngineCallHooks* hooks) {
  m.create(codes.size(), CV_8UC1);
  luminance.create(codes.size(), CV_64FC1);
  valid.clear();
  valid.reserve(codes.total());
  for (int y = 0; y < codes.rows; ++y) {
    if (hooks != nullptr && y % kCancelRowStride == 0) ThrowIfFitCancelled(*hooks);
    const float* p = codes.ptr<float>(y);
    const std::uint8_t* given = mask.empty() ? nullptr : mask.ptr<std::uint8_t>(y);
    std::uint8_t* out = m.ptr<std::uint8_t>(y);
    double* l = luminance.ptr<double>(y);
    for (int x = 0; x < codes.cols; ++x, p += 3) {
      const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
      out[x] = finite && (given == nullptr || given[x] != 0) ? 1 : 0;
      l[x] = Luminance(p);
      if (out[x]) valid.push_back(l[x]);
    }
  }
}

void Erode(const cv::Mat& mask, cv::Mat& eroded) {
  cv::erode(mask, eroded, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
}

void GradientMagnitude(const cv::Mat& image, cv::Mat& gx, cv::Mat& gy, cv::Mat& magnitude) {
  cv::Sobel(image, gx, CV_64F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  cv::Sobel(image, gy, CV_64F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  cv::magnitude(gx, gy, magnitude);
}

// Buffers the roll estimator keeps from one frame to the next, so that
// frames of one size reuse their memory instead of mapping it anew.
struct PrepareWorkspace {
  cv::Mat mask, eroded, filled, gx, gy;
  std::vector<double> valid;
};

// PrepareAutoExposureFrame into `prepared`, reusing its images and the
// workspace; false as there.
bool PrepareInto(const AutoExposureFrame& frame, PreparedAutoExposureFrame& prepared, PrepareWorkspace& w) {
  prepared.ok = false;
  if (frame.codes.empty() || frame.codes.type() != CV_32FC3) return false;
  ValidateMask(frame.codes, frame.mask);
  ValidMaskAndLuminance(frame.codes, frame.mask, w.mask, prepared.luminance, w.valid, nullptr);
  if (w.valid.empty()) return false;
  if (w.valid.size() < frame.codes.total()) {
    const double median = InterpolatedPercentile(w.valid, 0.5);
    prepared.luminance.copyTo(w.filled);
    w.filled.setTo(cv::Scalar(median), w.mask == 0);
    GradientMagnitude(w.filled, w.gx, w.gy, prepared.gradient);
    Erode(w.mask, w.eroded);
    for (int y = 0; y < frame.codes.rows; ++y) {
      const std::uint8_t* m = w.mask.ptr<std::uint8_t>(y);
      const std::uint8_t* e = w.eroded.ptr<std::uint8_t>(y);
      double* l = prepared.luminance.ptr<double>(y);
      double* g = prepared.gradient.ptr<double>(y);
      for (int x = 0; x < frame.codes.cols; ++x) {
        if (!m[x]) l[x] = kNaN;
        if (!e[x]) g[x] = kNaN;
      }
    }
  } else {
    GradientMagnitude(prepared.luminance, w.gx, w.gy, prepared.gradient);
  }
  prepared.ok = true;
  return true;
}

struct Quantiles {
  double mid = 0.0;
  double high = 0.0;
  double clip = 0.0;
  double skew = 0.0;
};

AeResult GainFrom(const Quantiles& q, const FilmAnalysisSettings& s) {
  const double pivot = s.aePMin;
  const double ceiling = std::clamp(static_cast<double>(s.aeClipCeiling), kGainFloor, 1.0) * 1023.0;
  const double cap = std::max(ceiling - pivot, kGainFloor) / std::max(q.clip - pivot, kGainFloor);
  const double blend = static_cast<double>(s.aeBlendLow) + (static_cast<double>(s.aeBlendHigh) - s.aeBlendLow) /
                                                               (1.0 + std::exp(static_cast<double>(s.aeSkewGain) * q.skew));
  const double gain = blend * (s.aeMidTargetCode - pivot) / std::max(q.mid - pivot, kGainFloor) +
                      (1.0 - blend) * (s.aeHighTargetCode - pivot) / std::max(q.high - pivot, kGainFloor);
  AeResult result;
  result.aePMin = pivot;
  result.aeGain = std::min(cap, gain);
  return result;
}

using Histogram = std::array<double, kHistogramBins>;

int BinOf(double v, double lo, double width) {
  const double bin = std::floor((v - lo) / width * kHistogramBins);
  return static_cast<int>(std::clamp(bin, 0.0, static_cast<double>(kHistogramBins - 1)));
}

// The first bin at which the running total reaches fraction * total, or -1.
int FirstBinReaching(const Histogram& histogram, double total, double fraction) {
  const double goal = fraction * total;
  double running = 0.0;
  for (int j = 0; j < kHistogramBins; ++j) {
    running += histogram[static_cast<std::size_t>(j)];
    if (running >= goal) return j;
  }
  return -1;
}

double HistogramQuantile(const Histogram& histogram, double total, double fraction, double lo, double hi) {
  if (total <= 0.0) return lo;
  const int j = FirstBinReaching(histogram, total, fraction);
  if (j < 0) return hi;
  return lo + (j + 0.5) / kHistogramBins * (hi - lo);
}

// WeightedQuantile at several fractions from one sort.
std::vector<double> WeightedQuantiles(std::span<const double> values, std::span<const double> weights,
                                      std::initializer_list<double> fractions) {
  std::vector<std::pair<double, double>> pairs;
  double sum = 0.0;
  const std::size_t n = std::min(values.size(), weights.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(values[i]) && std::isfinite(weights[i]) && weights[i] > 0.0) {
      pairs.emplace_back(values[i], weights[i]);
      sum += weights[i];
    }
  }
  std::vector<double> result;
  if (!pairs.empty() && sum > 0.0) {
    std::sort(pairs.begin(), pairs.end());
    for (double fraction : fractions) {
      const double goal = std::clamp(fraction, 0.0, 1.0) * sum;
      double running = 0.0;
      double found = pairs.back().first;
      for (const auto& [value, weight] : pairs) {
        running += weight;
        if (running >= goal) {
          found = value;
          break;
        }
      }
      result.push_back(found);
    }
    return result;
  }
  std::vector<double> finite;
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  for (double fraction : fractions) result.push_back(InterpolatedPercentile(finite, fraction));
  return result;
}

}  // namespace

cv::Mat ComputeGradientMagnitude(const cv::Mat& image) {
  cv::Mat gx, gy, magnitude;
  GradientMagnitude(image, gx, gy, magnitude);
  return magnitude;
}

double WeightedQuantile(const std::vector<double>& values, const std::vector<double>& weights, double fraction) {
  return WeightedQuantiles(values, weights, {fraction}).front();
}

AeResult EstimateFrameAutoExposure(const cv::Mat& codes, const FilmAnalysisSettings& settings,
                                   const EngineCallHooks& hooks, const cv::Mat& mask) {
  ThrowIfFitCancelled(hooks);
  ValidateMask(codes, mask);
  if (codes.empty() || codes.type() != CV_32FC3) return {};
  cv::Mat m, luminance;
  std::vector<double> valid;
  ValidMaskAndLuminance(codes, mask, m, luminance, valid, &hooks);
  if (valid.empty()) return {};
  ThrowIfFitCancelled(hooks);
  cv::Mat eroded;
  Erode(m, eroded);

  // Invalid pixels take the median of the valid ones.
  if (valid.size() < codes.total()) {
    std::vector<double> work = valid;
    const double median = InterpolatedPercentile(work, 0.5);
    luminance.setTo(cv::Scalar(median), m == 0);
  }
  ThrowIfFitCancelled(hooks);
  const cv::Mat gradient = ComputeGradientMagnitude(luminance);
  ThrowIfFitCancelled(hooks);

  std::vector<double> edges;
  edges.reserve(codes.total());
  for (int y = 0; y < codes.rows; ++y) {
    const double* g = gradient.ptr<double>(y);
    const std::uint8_t* e = eroded.ptr<std::uint8_t>(y);
    for (int x = 0; x < codes.cols; ++x) {
      if (e[x] && std::isfinite(g[x])) edges.push_back(g[x]);
    }
  }
  const double threshold = InterpolatedPercentile(edges, static_cast<double>(settings.aeEdgePercentile) / 100.0);
  std::vector<double>().swap(edges);

  // The luminance image is continuous: its pixels in row order are A.
  const std::span<const double> all(luminance.ptr<double>(), codes.total());
  std::vector<double> weights(codes.total(), 0.0);
  double weightSum = 0.0;
  std::size_t i = 0;
  for (int y = 0; y < codes.rows; ++y) {
    const double* g = gradient.ptr<double>(y);
    const std::uint8_t* e = eroded.ptr<std::uint8_t>(y);
    for (int x = 0; x < codes.cols; ++x, ++i) {
      if (e[x] && std::isfinite(g[x]) && g[x] >= threshold) {
        weights[i] = g[x];
        weightSum += g[x];
      }
    }
  }
  if (weightSum > 0.0) {
    for (double& w : weights) w /= weightSum;
  } else {
    const double share = 1.0 / static_cast<double>(valid.size());
    i = 0;
    for (int y = 0; y < codes.rows; ++y) {
      const std::uint8_t* v = m.ptr<std::uint8_t>(y);
      for (int x = 0; x < codes.cols; ++x, ++i) weights[i] = v[x] ? share : 0.0;
    }
  }
  ThrowIfFitCancelled(hooks);

  Quantiles q;
  const std::vector<double> weighted = WeightedQuantiles(all, weights, {settings.aeMidQuantile, settings.aeHighQuantile});
  q.mid = weighted[0];
  q.high = weighted[1];
  q.clip = InterpolatedPercentile(valid, settings.aeClipQuantile);
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (weights[k] != 0.0) q.skew += weights[k] * std::pow(all[k] - settings.aeMidTargetCode, 3);
  }
  return GainFrom(q, settings);
}

PreparedAutoExposureFrame PrepareAutoExposureFrame(const AutoExposureFrame& frame) {
  PreparedAutoExposureFrame prepared;
  PrepareWorkspace workspace;
  if (!PrepareInto(frame, prepared, workspace)) return {};
  return prepared;
}

AeResult EstimateRollAutoExposure(int frameCount, const AutoExposureFrameProvider& provider,
                                  const FilmAnalysisSettings& settings) {
  if (!provider) return {};
  // Pass 1: the luminance range and the largest gradient.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  double gmax = 0.0;
  bool any = false;
  PreparedAutoExposureFrame prepared;
  PrepareWorkspace workspace;
  for (int f = 0; f < frameCount; ++f) {
    if (!PrepareInto(provider(f), prepared, workspace)) continue;
    any = true;
    for (int y = 0; y < prepared.gradient.rows; ++y) {
      const double* l = prepared.luminance.ptr<double>(y);
      const double* g = prepared.gradient.ptr<double>(y);
      for (int x = 0; x < prepared.gradient.cols; ++x) {
        if (std::isfinite(l[x])) {
          lo = std::min(lo, l[x]);
          hi = std::max(hi, l[x]);
        }
        if (std::isfinite(g[x])) gmax = std::max(gmax, g[x]);
      }
    }
  }
  if (!any || !std::isfinite(lo) || !std::isfinite(hi)) return {};
  if (!(gmax > 0.0)) gmax = 1.0;
  if (hi == lo) hi = lo + 1.0;

  // Pass 2: the gradient threshold.
  Histogram gradientCounts{};
  double gradientTotal = 0.0;
  for (int f = 0; f < frameCount; ++f) {
    if (!PrepareInto(provider(f), prepared, workspace)) continue;
    for (int y = 0; y < prepared.gradient.rows; ++y) {
      const double* g = prepared.gradient.ptr<double>(y);
      for (int x = 0; x < prepared.gradient.cols; ++x) {
        if (!std::isfinite(g[x])) continue;
        gradientCounts[static_cast<std::size_t>(BinOf(g[x], 0.0, gmax))] += 1.0;
        gradientTotal += 1.0;
      }
    }
  }
  double threshold = 0.0;
  if (gradientTotal > 0.0) {
    const double fraction = std::clamp(static_cast<double>(settings.aeEdgePercentile) / 100.0, 0.0, 1.0);
    const int j = FirstBinReaching(gradientCounts, gradientTotal, fraction);
    if (j >= 0) threshold = (j + 0.5) / kHistogramBins * gmax;
  }

  // Pass 3: luminance counts and gradient weights.
  Histogram counts{};
  Histogram weights{};
  double countTotal = 0.0;
  double weightSum = 0.0;
  double skewSum = 0.0;
  const double midTarget = settings.aeMidTargetCode;
  for (int f = 0; f < frameCount; ++f) {
    if (!PrepareInto(provider(f), prepared, workspace)) continue;
    for (int y = 0; y < prepared.luminance.rows; ++y) {
      const double* l = prepared.luminance.ptr<double>(y);
      const double* g = prepared.gradient.ptr<double>(y);
      for (int x = 0; x < prepared.luminance.cols; ++x) {
        if (!std::isfinite(l[x])) continue;
        const auto bin = static_cast<std::size_t>(BinOf(l[x], lo, hi - lo));
        counts[bin] += 1.0;
        countTotal += 1.0;
        if (std::isfinite(g[x]) && g[x] > 0.0 && g[x] >= threshold) {
          weights[bin] += g[x];
          weightSum += g[x];
          skewSum += g[x] * std::pow(l[x] - midTarget, 3);
        }
      }
    }
  }
  if (weightSum == 0.0) {
    weights = counts;
    weightSum = countTotal;
    skewSum = 0.0;
    for (int j = 0; j < kHistogramBins; ++j) {
      const double centre = lo + (j + 0.5) / kHistogramBins * (hi - lo);
      skewSum += counts[static_cast<std::size_t>(j)] * std::pow(centre - midTarget, 3);
    }
  }
  Quantiles q;
  q.mid = HistogramQuantile(weights, weightSum, settings.aeMidQuantile, lo, hi);
  q.high = HistogramQuantile(weights, weightSum, settings.aeHighQuantile, lo, hi);
  q.clip = HistogramQuantile(counts, countTotal, settings.aeClipQuantile, lo, hi);
  q.skew = weightSum > 0.0 ? skewSum / weightSum : 0.0;
  return GainFrom(q, settings);
}

}  // namespace vell

#include "engine/film/density/density_llf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>

#include "engine/film/density/density_llf_pyramid.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

// M - 1 in double from the float M: exactly 0.2857142686843872.
constexpr double kExtendedSpan = static_cast<double>(kDensityLlfMaxStrength) - 1.0;

double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// A steeper ramp: quadratic ends, linear middle, continuous slope.
double SteepRamp(double t) {
  if (t < 0.2) return 3.125 * t * t;
  if (t > 0.8) return 1.0 - 3.125 * (1.0 - t) * (1.0 - t);
  return 1.25 * (t - 0.1);
}

double Lerp(double p, double q, double t) {
  if ((p <= 0.0 && q >= 0.0) || (p >= 0.0 && q <= 0.0)) return t * q + (1.0 - t) * p;
  if (t == 1.0) return q;
  return p + t * (q - p);
}

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// One term of the target: `ramp` is S(position) for the highlight term and
// 1 - S(position) for the shadow term; `steep` likewise with R.
double TargetTerm(double strength, double span, double ramp, double steep) {
  if (std::fabs(strength) <= 1.0) return (1.0 + strength * strength) * strength * 0.25 * span * ramp;
  const double weight = (std::fabs(strength) - 1.0) / kExtendedSpan;
  const double shape = Lerp(0.5 * ramp, 0.75 * steep, weight);
  return std::copysign(shape, strength) * span;
}

void ForRowBands(int rows, std::int64_t pixels, const std::function<void(int, int)>& body) {
  ParallelRows(rows, RowBandCount(static_cast<std::uint64_t>(std::max<std::int64_t>(pixels, 0))), body);
}

bool AllFinite(const cv::Mat& image) { return cv::checkRange(image, true, nullptr, -DBL_MAX, DBL_MAX); }

}  // namespace

bool IsValidDensityLlfParams(const DensityLlfParams& params) {
  const float a0 = params.anchors[0];
  const float a1 = params.anchors[1];
  const float a2 = params.anchors[2];
  if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(a2)) return false;
  const float lowSpan = a1 - a0;
  const float highSpan = a2 - a1;
  if (!std::isfinite(lowSpan) || !std::isfinite(highSpan)) return false;
  if (!(a0 < a1 && a1 < a2)) return false;
  if (!std::isfinite(params.sigma) || !(params.sigma > 0.0f)) return false;
  const auto strengthOk = [](float s) { return std::isfinite(s) && std::fabs(s) <= kDensityLlfMaxStrength; };
  return strengthOk(params.shadowStrength) && strengthOk(params.highlightStrength);
}

double DensityLlfTarget(const DensityLlfParams& params, double x) {
  const double a0 = params.anchors[0];
  const double a1 = params.anchors[1];
  const double lowSpan = static_cast<float>(params.anchors[1] - params.anchors[0]);
  const double highSpan = static_cast<float>(params.anchors[2] - params.anchors[1]);
  const double u = Clamp01((x - a0) / lowSpan);
  const double v = Clamp01((x - a1) / highSpan);
  const double shadow = TargetTerm(params.shadowStrength, lowSpan, 1.0 - Smooth(u), 1.0 - SteepRamp(u));
  const double highlight = TargetTerm(params.highlightStrength, highSpan, Smooth(v), SteepRamp(v));
  return x + shadow + highlight;
}

void ValidateDensityLlfInput(const cv::Mat& image) {
  if (image.empty()) throw std::invalid_argument(kDensityLlfInputEmpty);
  if (image.type() != CV_64FC1) throw std::invalid_argument(kDensityLlfInputType);
  if (!AllFinite(image)) throw std::invalid_argument(kDensityLlfInputNonFinite);
}

DensityLlfResult ApplyDensityLlf(const cv::Mat& input, const std::function<double(double)>& target, double sigma) {
  if (!std::isfinite(sigma) || !(sigma > 0.0)) throw std::invalid_argument(kDensityLlfSigmaInvalid);
  ValidateDensityLlfInput(input);
  if (!target) throw std::invalid_argument(kDensityLlfTargetMissing);

  DensityLlfResult result;
  result.input = input.clone();
  const cv::Mat& image = result.input;
  const std::int64_t pixels = static_cast<std::int64_t>(image.rows) * image.cols;

  cv::Mat toned(image.size(), CV_64FC1);
  ForRowBands(image.rows, pixels, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const double* in = image.ptr<double>(y);
      double* out = toned.ptr<double>(y);
      for (int x = 0; x < image.cols; ++x) {
        out[x] = target(in[x]);
        // The target image must pass the input checks; it is non-empty
        // CV_64FC1 by construction, so only finiteness is left to test.
        if (!std::isfinite(out[x])) throw std::invalid_argument(kDensityLlfInputNonFinite);
      }
    }
  });

  std::vector<cv::Mat>& gaussian = result.gaussian;
  std::vector<cv::Mat> tonedLevels{toned};
  std::vector<cv::Mat> minimum{image};
  std::vector<cv::Mat> maximum{image};
  gaussian.push_back(image);
  while (gaussian.back().rows >= 2 || gaussian.back().cols >= 2) {
    gaussian.push_back(ReducePyramidLevel(gaussian.back()));
    tonedLevels.push_back(ReducePyramidLevel(tonedLevels.back()));
    minimum.push_back(ReducePyramidMinimum(minimum.back()));
    maximum.push_back(ReducePyramidMaximum(maximum.back()));
  }
  const std::size_t levels = gaussian.size();
  if (levels == 1) {
    result.bands.push_back(toned);
    result.output = toned.clone();
    return result;
  }

  for (std::size_t k = 0; k + 1 < levels; ++k) {
    const cv::Size size = gaussian[k].size();
    cv::Mat low = FootprintMinimum(minimum[k], minimum[k + 1]);
    cv::Mat high = FootprintMaximum(maximum[k], maximum[k + 1]);
    const PyramidLevelExpander inputCoarse(gaussian[k + 1], size);
    const PyramidLevelExpander tonedCoarse(tonedLevels[k + 1], size);
    cv::Mat band(size, CV_64FC1);
    ForRowBands(size.height, static_cast<std::int64_t>(size.height) * size.width, [&](int r0, int r1) {
      std::vector<double> scratch(static_cast<std::size_t>(inputCoarse.ScratchSize()));
      std::vector<double> ei(static_cast<std::size_t>(size.width));
      std::vector<double> et(static_cast<std::size_t>(size.width));
      for (int y = r0; y < r1; ++y) {
        inputCoarse.Row(y, ei.data(), scratch.data());
        tonedCoarse.Row(y, et.data(), scratch.data());
        const double* gi = gaussian[k].ptr<double>(y);
        const double* gt = tonedLevels[k].ptr<double>(y);
        const double* lo = low.ptr<double>(y);
        const double* hi = high.ptr<double>(y);
        double* out = band.ptr<double>(y);
        for (int x = 0; x < size.width; ++x) {
          const double span = hi[x] - lo[x];
          if (!std::isfinite(span)) throw std::invalid_argument(kDensityLlfSpanNonFinite);
          const double t = Clamp01(2.0 * span / sigma - 1.0);
          const double keep = (1.0 + 2.0 * t) * (1.0 - t) * (1.0 - t);
          const double inputBand = gi[x] - ei[static_cast<std::size_t>(x)];
          const double tonedBand = gt[x] - et[static_cast<std::size_t>(x)];
          out[x] = tonedBand + keep * (inputBand - tonedBand);
        }
      }
    });
    result.bands.push_back(std::move(band));
    result.footprintMin.push_back(std::move(low));
    result.footprintMax.push_back(std::move(high));
  }
  result.bands.push_back(tonedLevels.back());

  cv::Mat collapsed = tonedLevels.back().clone();
  for (std::size_t k = levels - 1; k-- > 0;) {
    const cv::Mat& band = result.bands[k];
    const PyramidLevelExpander coarser(collapsed, band.size());
    cv::Mat expanded(band.size(), CV_64FC1);
    ForRowBands(band.rows, static_cast<std::int64_t>(band.rows) * band.cols, [&](int r0, int r1) {
      std::vector<double> scratch(static_cast<std::size_t>(coarser.ScratchSize()));
      for (int y = r0; y < r1; ++y) {
        double* out = expanded.ptr<double>(y);
        coarser.Row(y, out, scratch.data());
        const double* b = band.ptr<double>(y);
        for (int x = 0; x < band.cols; ++x) out[x] = b[x] + out[x];
        // The finished image must pass the input checks too.
        if (k == 0) {
          for (int x = 0; x < band.cols; ++x)
            if (!std::isfinite(out[x])) throw std::invalid_argument(kDensityLlfInputNonFinite);
        }
      }
    });
    collapsed = std::move(expanded);
  }
  result.output = std::move(collapsed);
  return result;
}

cv::Mat ApplyCalibratedDensityLlf(const cv::Mat& calibrated, const DensityLlfRequest& request, cv::Mat* deltaField) {
  // Headers of our own first: the caller may hand in its output field (or
  // its image) as one of the inputs.
  const cv::Mat image = calibrated;
  const cv::Mat field = request.field;
  const DensityLlfParams params = request.params;
  if (deltaField != nullptr) deltaField->release();

  const bool fieldOk = field.empty() || (field.type() == CV_32FC1 && field.size() == image.size() &&
                                         cv::checkRange(field, true, nullptr, -FLT_MAX, FLT_MAX));
  if (!IsValidDensityLlfParams(params) || image.empty() || image.type() != CV_32FC3 || !fieldOk)
    throw std::invalid_argument(kDensityLlfInvalidDelta);
  if (!cv::checkRange(image, true, nullptr, -FLT_MAX, FLT_MAX))
    throw std::invalid_argument(kDensityLlfNonFiniteDensity);

  const int rows = image.rows;
  const int cols = image.cols;
  const std::int64_t pixels = static_cast<std::int64_t>(rows) * cols;
  const auto addDelta = [&](const cv::Mat& delta) {
    cv::Mat out(image.size(), CV_32FC3);
    ForRowBands(rows, pixels, [&](int r0, int r1) {
      for (int y = r0; y < r1; ++y) {
        const float* in = image.ptr<float>(y);
        const float* d = delta.ptr<float>(y);
        float* o = out.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
          o[3 * x] = in[3 * x] + d[x];
          o[3 * x + 1] = in[3 * x + 1] + d[x];
          o[3 * x + 2] = in[3 * x + 2] + d[x];
        }
      }
    });
    return out;
  };

  if (!field.empty()) {
    cv::Mat out = addDelta(field);
    if (deltaField != nullptr) *deltaField = field.clone();
    return out;
  }

  if (params.shadowStrength == 0.0f && params.highlightStrength == 0.0f) {
    if (deltaField != nullptr) *deltaField = cv::Mat::zeros(image.size(), CV_32FC1);
    return image.clone();
  }

  cv::Mat neutral(image.size(), CV_64FC1);
  ForRowBands(rows, pixels, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const float* in = image.ptr<float>(y);
      double* n = neutral.ptr<double>(y);
      for (int x = 0; x < cols; ++x) {
        n[x] = (static_cast<double>(in[3 * x]) + static_cast<double>(in[3 * x + 1]) +
                static_cast<double>(in[3 * x + 2])) /
               3.0;
      }
    }
  });
  const DensityLlfResult llf =
      ApplyDensityLlf(neutral, [&params](double x) { return DensityLlfTarget(params, x); }, params.sigma);
  cv::Mat delta(image.size(), CV_32FC1);
  ForRowBands(rows, pixels, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const double* o = llf.output.ptr<double>(y);
      const double* n = neutral.ptr<double>(y);
      float* d = delta.ptr<float>(y);
      for (int x = 0; x < cols; ++x) d[x] = static_cast<float>(o[x] - n[x]);
    }
  });
  cv::Mat out = addDelta(delta);
  if (deltaField != nullptr) *deltaField = std::move(delta);
  return out;
}

cv::Mat CombineDensityLlfBasis(const cv::Mat& field0, const cv::Mat& field1, const cv::Mat& field2,
                               const cv::Mat& field3, double weight0, double weight1, double weight2,
                               double weight3) {
  const std::pair<const cv::Mat*, double> terms[] = {
      {&field0, weight0}, {&field1, weight1}, {&field2, weight2}, {&field3, weight3}};
  std::vector<std::pair<const cv::Mat*, double>> used;
  for (const auto& term : terms) {
    if (term.second == 0.0) continue;
    if (term.first->empty()) return {};
    if (!used.empty() &&
        (term.first->size() != used.front().first->size() || term.first->type() != used.front().first->type()))
      return {};
    used.push_back(term);
  }
  if (used.empty()) return {};
  cv::Mat sum;
  if (used.size() == 1) {
    used.front().first->convertTo(sum, CV_32F, used.front().second);
    return sum;
  }
  cv::addWeighted(*used[0].first, used[0].second, *used[1].first, used[1].second, 0.0, sum);
  for (std::size_t i = 2; i < used.size(); ++i) cv::addWeighted(sum, 1.0, *used[i].first, used[i].second, 0.0, sum);
  return sum;
}

}  // namespace vell

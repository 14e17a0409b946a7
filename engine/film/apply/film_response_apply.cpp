#include "engine/film/apply/film_response_apply.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {

double LookupResponseCurve(const std::vector<float>& knots, const std::vector<float>& values, double v) {
  const std::size_t n = std::min(knots.size(), values.size());
  if (n == 0) return v;
  if (n == 1) return values[0];
  if (std::isnan(v)) return v;  // no segment holds it
  const std::size_t m = std::min<std::size_t>(n, 3);
  if (v <= knots[0]) return values[0] + ResponseCurveEndSlope(knots, values, 0, m) * (v - knots[0]);
  if (v >= knots[n - 1]) return values[n - 1] + ResponseCurveEndSlope(knots, values, n - m, m) * (v - knots[n - 1]);
  const auto it = std::lower_bound(knots.begin(), knots.begin() + static_cast<std::ptrdiff_t>(n), v,
                                   [](float knot, double value) { return knot < value; });
  const auto i = static_cast<std::size_t>(it - knots.begin());
  const double span = static_cast<double>(knots[i]) - knots[i - 1];
  const double t = std::fabs(span) <= 1e-12 ? 0.0 : (v - knots[i - 1]) / span;
  return values[i - 1] + t * (static_cast<double>(values[i]) - values[i - 1]);
}

RollResponse::RollResponse(const RollFrameProfile& profile, const DensityResponseCurve& curve,
                           const FilmAnalysisSettings& settings)
    : k_(profile.kRegGref),
      dMin_{static_cast<float>(curve.dMin[0]), static_cast<float>(curve.dMin[1]), static_cast<float>(curve.dMin[2])},
      shift_(profile.floorShift),
      tables_{ResponseCurveTable(curve.densityR, curve.xR), ResponseCurveTable(curve.densityG, curve.xG),
              ResponseCurveTable(curve.densityB, curve.xB)},
      low_(curve.exposureAxisLow),
      span_(std::max(curve.exposureAxisHigh - curve.exposureAxisLow, 1e-12f)),
      scale_(settings.adx10Scale),
      offset_(settings.adx10Offset) {}

void RollResponse::Calibrate(const float* density, float* calibrated, int count, int c) const {
  const float k = k_[c];
  const float shift = shift_;
  const float dMin = dMin_[c];
  for (int i = 0; i < count; ++i) calibrated[i] = k * ((density[i] + shift) - dMin);
}

void RollResponse::Codes(const float* calibrated, float* codes, int count, int c) const {
  tables_[c].Evaluate(calibrated, codes, count);
  const float low = low_, span = span_, scale = scale_, offset = offset_;
  for (int i = 0; i < count; ++i) codes[i] = ((codes[i] - low) / span * scale + offset) / 1023.0f;
}

namespace {

// Pixels per piece of a row that the row passes keep in planes.
constexpr int kRowPiece = 512;

// Codes of `density` written to `out` of the same size; `out` may be the
// density image itself when that is CV_32FC3.
void FilmResponseRows(const cv::Mat& density, cv::Mat& out, const RollFrameProfile& profile,
                      const DensityResponseCurve& curve, const FilmAnalysisSettings& settings) {
  const RollResponse response(profile, curve, settings);
  const bool wide = density.depth() == CV_64F;
  const int cols = density.cols;
  ParallelRows(density.rows, RowBandCount(density.total()), [&](int firstRow, int endRow) {
    std::vector<float> planes(3 * kRowPiece);
    for (int y = firstRow; y < endRow; ++y) {
      float* o = out.ptr<float>(y);
      for (int x0 = 0; x0 < cols; x0 += kRowPiece) {
        const int n = std::min(kRowPiece, cols - x0);
        for (int c = 0; c < 3; ++c) {
          float* plane = planes.data() + c * kRowPiece;
          if (wide) {
            const double* in = density.ptr<double>(y) + 3 * x0 + c;
            for (int i = 0; i < n; ++i) plane[i] = static_cast<float>(in[3 * i]);
          } else {
            const float* in = density.ptr<float>(y) + 3 * x0 + c;
            for (int i = 0; i < n; ++i) plane[i] = in[3 * i];
          }
          response.Calibrate(plane, plane, n, c);
          response.Codes(plane, plane, n, c);
        }
        for (int c = 0; c < 3; ++c) {
          const float* plane = planes.data() + c * kRowPiece;
          float* to = o + 3 * x0 + c;
          for (int i = 0; i < n; ++i) to[3 * i] = plane[i];
        }
      }
    }
  });
}

// The exposure affine from `codes` to `out`, which may be `codes` itself.
void AeAffineRows(const cv::Mat& codes, cv::Mat& out, double aePMin, double aeGain) {
  const auto pivot = static_cast<float>(aePMin);
  const auto gain = static_cast<float>(aeGain);
  const int values = codes.cols * 3;
  ParallelRows(codes.rows, RowBandCount(codes.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* in = codes.ptr<float>(y);
      float* o = out.ptr<float>(y);
      for (int i = 0; i < values; ++i) o[i] = ((1023.0f * in[i] - pivot) * gain + pivot) / 1023.0f;
    }
  });
}

}  // namespace

cv::Mat ApplyFilmResponseCpu(const cv::Mat& density, const RollFrameProfile& profile,
                             const DensityResponseCurve& curve, const FilmAnalysisSettings& settings) {
  if (density.type() != CV_32FC3 && density.type() != CV_64FC3) return {};
  cv::Mat out(density.size(), CV_32FC3);
  FilmResponseRows(density, out, profile, curve, settings);
  return out;
}

bool ApplyFilmResponseInPlace(cv::Mat& density, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                              const FilmAnalysisSettings& settings) {
  if (density.type() != CV_32FC3) return false;
  FilmResponseRows(density, density, profile, curve, settings);
  return true;
}

cv::Mat ApplyAeAffineCpu(const cv::Mat& codes, double aePMin, double aeGain) {
  if (codes.type() != CV_32FC3) return {};
  cv::Mat out(codes.size(), CV_32FC3);
  AeAffineRows(codes, out, aePMin, aeGain);
  return out;
}

bool ApplyAeAffineInPlace(cv::Mat& codes, double aePMin, double aeGain) {
  if (codes.type() != CV_32FC3) return false;
  AeAffineRows(codes, codes, aePMin, aeGain);
  return true;
}

namespace {

// The per-frame model's bins in axis order, with its end slopes.
struct RatioTable {
  int n = 0;
  std::array<double, kPerFrameFitBins> axis{}, red{}, blue{};
  double lowRed = 0.0, lowBlue = 0.0, highRed = 0.0, highBlue = 0.0;

  // Least-squares slope of (axis, values) over [first, first + m).
  double Slope(const std::array<double, kPerFrameFitBins>& values, int first, int m) const {
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int i = first; i < first + m; ++i) {
      sx += axis[i];
      sy += values[i];
      sxy += axis[i] * values[i];
      sxx += axis[i] * axis[i];
    }
    const double denominator = m * sxx - sx * sx;
    return std::fabs(denominator) < 1e-18 ? 0.0 : (m * sxy - sx * sy) / denominator;
  }

  explicit RatioTable(const PerFrameFitModel& model) {
    n = std::clamp(model.binCount, 0, kPerFrameFitBins);
    std::array<int, kPerFrameFitBins> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.begin() + n, [&](int a, int b) { return model.xs[a] < model.xs[b]; });
    for (int i = 0; i < n; ++i) {
      axis[i] = model.xs[order[i]];
      red[i] = model.kBase[0] * model.kr[order[i]];
      blue[i] = model.kBase[2] * model.kb[order[i]];
    }
    if (n == 0) return;
    const int m = std::min(n > 2 ? 3 : 2, n);
    lowRed = Slope(red, 0, m);
    lowBlue = Slope(blue, 0, m);
    highRed = Slope(red, n - m, m);
    highBlue = Slope(blue, n - m, m);
  }

  // Red and blue ratios at axis value v; without bins the base slopes.
  void At(double v, double& r, double& b, const PerFrameFitModel& model) const {
    if (n == 0) {
      r = model.kBase[0];
      b = model.kBase[2];
    } else if (v <= axis[0]) {
      r = red[0] + lowRed * (v - axis[0]);
      b = blue[0] + lowBlue * (v - axis[0]);
    } else if (v >= axis[n - 1]) {
      r = red[n - 1] + highRed * (v - axis[n - 1]);
      b = blue[n - 1] + highBlue * (v - axis[n - 1]);
    } else {
      int i = 0;
      while (i + 1 < n - 1 && !(axis[i] <= v && v < axis[i + 1])) ++i;
      const double span = axis[i + 1] - axis[i];
      const double t = span <= 0.0 ? 0.0 : (v - axis[i]) / span;
      r = red[i] + t * (red[i + 1] - red[i]);
      b = blue[i] + t * (blue[i + 1] - blue[i]);
    }
  }
};

}  // namespace

cv::Mat ApplyPerFrameModelCpu(const cv::Mat& density, const PerFrameFitModel& model,
                              const FilmAnalysisSettings& settings) {
  if (density.empty() || density.channels() != 3) return {};
  // Float and double images are read as they are (widening a float is
  // exact); other depths are widened whole first.
  cv::Mat source = density;
  if (density.depth() != CV_32F && density.depth() != CV_64F) density.convertTo(source, CV_64FC3);
  const bool wide = source.depth() == CV_64F;
  const RatioTable table(model);
  const double h = 1.0 / (model.anchor + 1e-12);
  const double scale = settings.adx10Scale;
  const double offset = settings.adx10Offset;
  const auto& k = model.kBase;
  cv::Mat out(density.size(), CV_32FC3);
  ParallelRows(source.rows, RowBandCount(source.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const double* inWide = wide ? source.ptr<double>(y) : nullptr;
      const float* inFloat = wide ? nullptr : source.ptr<float>(y);
      float* o = out.ptr<float>(y);
      for (int x = 0; x < source.cols; ++x) {
        double base[3];
        for (int c = 0; c < 3; ++c) {
          const double d = wide ? inWide[3 * x + c] : static_cast<double>(inFloat[3 * x + c]);
          base[c] = model.densityOffset[c] + d - model.dMin[c];
        }
        const double axis = 0.2126 * k[0] * base[0] + 0.7152 * k[1] * base[1] + 0.0722 * k[2] * base[2];
        double red = 0.0, blue = 0.0;
        table.At(axis, red, blue, model);
        o[3 * x + 0] = static_cast<float>(((h * base[0] * red) * scale + offset) / 1023.0);
        o[3 * x + 1] = static_cast<float>(((h * base[1]) * scale + offset) / 1023.0);
        o[3 * x + 2] = static_cast<float>(((h * base[2] * blue) * scale + offset) / 1023.0);
      }
    }
  });
  return out;
}

namespace {

// Gray net values of a row's first channel (a CV_32FC3 row of `count`
// pixels), each written to all three channels of `net`.
void BlackWhiteNetRow(const float* row, float* net, int count, const BwApplyParams& p, float reference) {
  float densities[kRowPiece];
  for (int x0 = 0; x0 < count; x0 += kRowPiece) {
    const int n = std::min(kRowPiece, count - x0);
    for (int i = 0; i < n; ++i) densities[i] = row[3 * (x0 + i)] + p.transmittanceOffset;
    DensitiesFromTransmittances(densities, densities, n);
    for (int i = 0; i < n; ++i) densities[i] = p.floorShift + densities[i] - p.referenceDensity;
    BlackWhiteDensityRatios(p.filmCurveEnabled != 0, densities, densities, n, reference);
    float* g = net + 3 * x0;
    for (int i = 0; i < n; ++i) g[3 * i] = g[3 * i + 1] = g[3 * i + 2] = densities[i];
  }
}

// Net values to normalised codes: code mapping, contrast, density adjust
// and exposure affine.
inline float BlackWhiteCode(float v, int channel, const BwApplyParams& p, bool contrast,
                            const AdjustmentToneParams* adjust) {
  float o = v * p.codeScale + p.codeOffset;
  if (contrast) {
    const float t = o - 120.0f;
    const float s = o - 205.0f;
    const float tc = std::clamp(t, 0.0f, 24.0f);
    const float sc = std::clamp(s, 0.0f, 30.0f);
    o = o + (p.contrastMid - 1.0f) * (std::max(t - 24.0f, 0.0f) + tc * tc / 48.0f) +
        (p.contrastHigh - p.contrastMid) * (std::max(s - 30.0f, 0.0f) + sc * sc / 60.0f);
  }
  if (adjust) {
    o = ((o - p.codeOffset) + adjust->densityOffset[channel] * p.codeScale) * adjust->densityGainFactor +
        p.codeOffset;
  }
  return ((o - p.aePMin) * p.aeGain + p.aePMin) / 1023.0f;
}

}  // namespace

cv::Mat ApplyBlackWhiteCpu(const cv::Mat& transmittance, const BwApplyParams& params,
                           const AdjustmentToneParams* adjust, const DensityLlfRequest* llf, cv::Mat* llfField) {
  if (llfField) llfField->release();
  if (transmittance.type() != CV_32FC3) return {};
  const float reference = 1.0f / params.densityScale;
  const bool contrast = params.contrastMid != 1.0f || params.contrastHigh != 1.0f;
  const AdjustmentToneParams* curve = adjust && adjust->densityCurveActive != 0 ? adjust : nullptr;
  const AdjustmentToneParams* codes = adjust && adjust->identity == 0 ? adjust : nullptr;
  const int bands = RowBandCount(transmittance.total());
  // Gray net values of a row, through the density curve when there is one.
  const auto net = [&](const float* row, float* g) {
    BlackWhiteNetRow(row, g, transmittance.cols, params, reference);
    if (curve) {
      for (int x = 0; x < transmittance.cols; ++x) {
        EvaluateDensityCurveLut(g[3 * x], g[3 * x + 1], g[3 * x + 2], *curve, 0.0f, 1.0f);
      }
    }
  };
  // The result is a whole frame: page-mapped and populated at once.
  cv::Mat out;
  out.allocator = GetMmapMatAllocator();
  out.create(transmittance.size(), CV_32FC3);
  if (!llf) {
    ParallelRows(transmittance.rows, bands, [&](int firstRow, int endRow) {
      for (int y = firstRow; y < endRow; ++y) {
        float* o = out.ptr<float>(y);
        net(transmittance.ptr<float>(y), o);
        for (int i = 0; i < 3 * transmittance.cols; ++i) o[i] = BlackWhiteCode(o[i], i % 3, params, contrast, codes);
      }
    });
    return out;
  }
  cv::Mat triples(transmittance.size(), CV_32FC3);
  ParallelRows(transmittance.rows, bands, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) net(transmittance.ptr<float>(y), triples.ptr<float>(y));
  });
  const cv::Mat processed = ApplyCalibratedDensityLlf(triples, *llf, llfField);
  ParallelRows(processed.rows, bands, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* g = processed.ptr<float>(y);
      float* o = out.ptr<float>(y);
      for (int i = 0; i < 3 * processed.cols; ++i) o[i] = BlackWhiteCode(g[i], i % 3, params, contrast, codes);
    }
  });
  return out;
}

BwApplyParams BuildBwApplyParams(const BwCalibration& calibration, std::size_t frameIndex, const AeResult& ae,
                                 const FilmAnalysisSettings& settings, bool filmCurve) {
  const BwFrameProfile profile =
      frameIndex < calibration.profiles.size() ? calibration.profiles[frameIndex] : BwFrameProfile{};
  BwApplyParams p;
  p.referenceDensity = calibration.lowAnchor;
  p.floorShift = profile.floorShift;
  p.densityScale = profile.densityScale;
  p.filmCurveEnabled = filmCurve ? 1 : 0;
  p.transmittanceOffset = calibration.transmittanceOffset;
  p.codeScale = settings.adx10Scale;
  p.codeOffset = settings.adx10Offset;
  p.reserved = settings.densityClipLo;
  p.aePMin = static_cast<float>(ae.aePMin);
  p.aeGain = static_cast<float>(ae.aeGain);
  p.contrastMid = 1.0f;
  p.contrastHigh = 1.0f;
  if (ae.grade) {
    if (ae.grade->blackDensity) p.referenceDensity = static_cast<float>(*ae.grade->blackDensity);
    p.codeScale = static_cast<float>(ae.grade->printLevel);
    p.codeOffset = 95.0f;
    p.aeGain = 1.0f;
    p.contrastMid = ae.grade->contrastMid;
    p.contrastHigh = ae.grade->contrastHigh;
  }
  return p;
}

}  // namespace vell

#include "engine/compute/cpu_film_apply.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/apply/paired_density_codes.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr std::uint32_t kSpectralResponseModel = 6;

// A density adjust record that changes codes: present, identity bit clear.
bool AdjustActive(const AdjustmentToneParams* adjust) { return adjust != nullptr && (adjust->identity & 1) == 0; }

// The density adjust of one code, in the given code mapping.
inline float AdjustCode(float code, int channel, const AdjustmentToneParams& adjust, float scale, float offset) {
  return ((code - offset) + adjust.densityOffset[channel] * scale) * adjust.densityGainFactor + offset;
}

inline float ExposeCode(float code, float pivot, float gain) { return ((code - pivot) * gain + pivot) / 1023.0f; }

bool IsDensityOffsetMap(const cv::Mat& map, const cv::Mat& image) {
  return map.type() == CV_32FC1 && map.dims == 2 && map.rows == image.rows && map.cols == image.cols;
}

// Range of the roll's density grids; [0, 1] when they give none.
void RollCurveRange(const DensityResponseCurve& curve, float& lo, float& hi) {
  lo = std::numeric_limits<float>::infinity();
  hi = -std::numeric_limits<float>::infinity();
  for (const std::vector<float>* grid : {&curve.densityR, &curve.densityG, &curve.densityB}) {
    for (float v : *grid) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (!(hi > lo && std::isfinite(lo))) {
    lo = 0.0f;
    hi = 1.0f;
  }
}

// A new image for a whole-frame result: page-mapped, and populated at once
// for full frames rather than faulted in page by page.
cv::Mat NewFrameImage(cv::Size size) {
  cv::Mat image;
  image.allocator = GetMmapMatAllocator();
  image.create(size, CV_32FC3);
  return image;
}

// The roll road with an optional density offset map added after the
// density conversion (the reference apply). Every stage works on the one
// result image: the floored transmittance's density (with the map, the
// density curve and the LLF), then the response, the density adjust and the
// exposure affine in place.
cv::Mat RollApply(const cv::Mat& transmittance, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                  const AeResult& ae, const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                  int neutralInverse, const DensityLlfRequest* llf, cv::Mat* llfField, const cv::Mat* densityOffset) {
  cv::Mat density = NewFrameImage(transmittance.size());
  const int bands = RowBandCount(density.total());
  const int cols = density.cols;
  // The transmittance offset and floor, as ApplyTransmittanceOffsetAndFloorInPlace
  // applies them, then the density of each value.
  const std::array<float, 3> floor =
      ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, profile.floorShift);
  const float offset = curve.transmittanceOffset;
  const bool floorOn = floor[0] > 0.0f;
  const bool addOffset = offset > 0.0f && (floorOn || std::isfinite(offset));

  const auto& k = profile.kRegGref;
  const float shift = profile.floorShift;
  const std::array<float, 3> dMin{static_cast<float>(curve.dMin[0]), static_cast<float>(curve.dMin[1]),
                                  static_cast<float>(curve.dMin[2])};
  const bool densityCurve = AdjustActive(adjust) && adjust->densityCurveActive == 1;
  const bool calibratedPass = llf != nullptr || densityCurve;
  float lo = 0.0f, hi = 1.0f;
  RollCurveRange(curve, lo, hi);
  cv::Mat neutral;
  if (llf != nullptr) neutral.create(density.size(), CV_64FC1);
  ParallelRows(density.rows, bands, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* t = transmittance.ptr<float>(y);
      float* d = density.ptr<float>(y);
      const float* m = densityOffset != nullptr ? densityOffset->ptr<float>(y) : nullptr;
      double* n = neutral.empty() ? nullptr : neutral.ptr<double>(y);
      for (int x = 0; x < cols; ++x) {
        float v[3];
        for (int c = 0; c < 3; ++c) {
          float value = t[3 * x + c];
          if (addOffset) value += offset;
          if (floorOn) value = SoftTransmittanceFloor(value, floor[c]);
          v[c] = static_cast<float>(DensityFromTransmittance(value));
          if (m != nullptr) v[c] += m[x];
        }
        if (calibratedPass) {
          for (int c = 0; c < 3; ++c) v[c] = k[c] * (v[c] + shift - dMin[c]);
          if (densityCurve) EvaluateDensityCurveLut(v[0], v[1], v[2], *adjust, lo, hi);
          if (n) n[x] = (static_cast<double>(v[0]) + v[1] + v[2]) / 3.0;
          for (int c = 0; c < 3; ++c) v[c] = v[c] / k[c] - shift + dMin[c];
        }
        for (int c = 0; c < 3; ++c) d[3 * x + c] = v[c];
      }
    }
  });

  if (llf != nullptr) {
    cv::Mat filtered;
    if (llf->field.empty()) {
      const DensityLlfParams params = llf->params;
      filtered = ApplyDensityLlf(
                     neutral, [params](double x) { return DensityLlfTarget(params, x); },
                     static_cast<double>(params.sigma))
                     .output;
    }
    if (llfField != nullptr) llfField->create(density.size(), CV_32FC1);
    ParallelRows(density.rows, bands, [&](int firstRow, int endRow) {
      for (int y = firstRow; y < endRow; ++y) {
        float* d = density.ptr<float>(y);
        float* out = llfField != nullptr ? llfField->ptr<float>(y) : nullptr;
        for (int x = 0; x < cols; ++x) {
          const float delta = filtered.empty()
                                  ? llf->field.ptr<float>(y)[x]
                                  : static_cast<float>(filtered.ptr<double>(y)[x] - neutral.ptr<double>(y)[x]);
          if (out) out[x] = delta;
          for (int c = 0; c < 3; ++c) d[3 * x + c] += delta / k[c];
        }
      }
    });
  }

  cv::Mat& codes = density;
  ApplyFilmResponseInPlace(codes, profile, curve, settings);
  const bool active = AdjustActive(adjust);
  if (neutralInverse == 0) {
    if (active) ApplyDensityBalanceCodes(codes, *adjust, settings.adx10Scale, settings.adx10Offset);
    ApplyAeAffineInPlace(codes, ae.aePMin, ae.aeGain);
    return codes;
  }
  const auto pivot = static_cast<float>(ae.aePMin);
  const auto gain = static_cast<float>(ae.aeGain);
  ParallelRows(codes.rows, bands, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* f = codes.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        const std::array<float, 3> moved =
            ApplyNeutralInverseToPixel(neutralInverse, f[3 * x], f[3 * x + 1], f[3 * x + 2]);
        for (int c = 0; c < 3; ++c) {
          float q = 1023.0f * moved[c];
          if (active) q = AdjustCode(q, c, *adjust, settings.adx10Scale, settings.adx10Offset);
          f[3 * x + c] = ExposeCode(q, pivot, gain);
        }
      }
    }
  });
  return codes;
}

// The luminance axis of the per-frame model: its bins and end slopes.
struct RatioAxis {
  const PerFrameApplyParams& p;
  std::size_t n;

  explicit RatioAxis(const PerFrameApplyParams& params)
      : p(params), n(std::min({params.xs.size(), params.kr.size(), params.kb.size()})) {}

  // Density-curve range of the model: the axis ends, at least 1e-6 apart.
  void Range(float& lo, float& hi) const {
    if (p.xs.size() >= 2) {
      lo = p.xs.front();
      hi = std::max(p.xs.back(), p.xs.front() + 1e-6f);
    } else {
      lo = 0.0f;
      hi = 1.0f;
    }
  }

  // Red and blue ratios at axis value y (1 and 1 without bins).
  void At(float y, float& red, float& blue) const {
    if (n == 0) {
      red = blue = 1.0f;
      return;
    }
    const std::vector<float>& xs = p.xs;
    if (y <= xs[0]) {
      red = p.kr[0] + p.slopeLoR * (y - xs[0]);
      blue = p.kb[0] + p.slopeLoB * (y - xs[0]);
      return;
    }
    if (y >= xs[n - 1]) {
      red = p.kr[n - 1] + p.slopeHiR * (y - xs[n - 1]);
      blue = p.kb[n - 1] + p.slopeHiB * (y - xs[n - 1]);
      return;
    }
    std::size_t i = 0;
    while (i + 2 < n && !(xs[i] <= y && y < xs[i + 1])) ++i;
    const float span = xs[i + 1] - xs[i];
    const float t = span > 0.0f ? (y - xs[i]) / span : 0.0f;
    red = p.kr[i] + t * (p.kr[i + 1] - p.kr[i]);
    blue = p.kb[i] + t * (p.kb[i + 1] - p.kb[i]);
  }
};

inline float Luminance(const float* x) { return 0.2126f * x[0] + 0.7152f * x[1] + 0.0722f * x[2]; }

// The transmittance offset and soft floor of the per-frame model, then the
// density of each channel.
inline std::array<float, 3> PerFrameDensity(const std::array<float, 3>& transmittance,
                                            const PerFrameApplyParams& p) {
  std::array<float, 3> d{};
  for (int c = 0; c < 3; ++c) {
    float t = transmittance[c];
    if (p.transmittanceOffset > 0.0f) t += p.transmittanceOffset;
    if (p.transmittanceFloor[0] > 0.0f) t = SoftTransmittanceFloor(t, p.transmittanceFloor[c]);
    d[c] = static_cast<float>(DensityFromTransmittance(t));
  }
  return d;
}

// The gray-axis pull of the red and blue codes u, w towards the frame's
// neutral axis, measured on the raw transmittance.
inline void PullTowardsGrayAxis(const PerFrameApplyParams& p, const float* transmittance, float& u, float v,
                                float& w) {
  const GrayAxisParams& g = p.grayAxisV1;
  const float ceiling = g[15];
  const float densityPerLogRatio = g[16];
  const float weight = g[17];
  const float scale = p.adx10Scale;
  const float c = std::clamp((v - p.adx10Offset) / (scale * ceiling * 0.15f), 0.0f, 1.0f);
  if (c == 0.0f) return;
  float position[3];
  for (int ch = 0; ch < 3; ++ch) {
    position[ch] = (std::log10(std::max(transmittance[ch], 1e-6f)) - g[ch]) / g[3 + ch];
  }
  const float greenPosition = position[1];
  float pull[3] = {0.0f, 0.0f, 0.0f};
  for (int ch : {0, 2}) {
    float n = position[ch];
    const float slope = g[6 + ch];
    const float offset = g[9 + ch];
    const float bend = g[12 + ch];
    if (bend != 0.0f) {
      const float vertex = -slope / (2.0f * bend);
      n = bend > 0.0f ? std::max(n, vertex) : std::min(n, vertex);
    }
    const float predicted = g[9 + 1] + (slope * (n - offset) + bend * n * n) / g[6 + 1];
    pull[ch] = densityPerLogRatio * (greenPosition - predicted) / ceiling;
  }
  const float i = (u - v) / (scale * ceiling);
  const float q = (w - v) / (scale * ceiling);
  const float along = std::max((q * pull[2] + i * pull[0]) / std::sqrt(q * q + i * i + 0.002025f), 0.0f) / 0.045f;
  const float m = weight * 0.65f * c * c * (3.0f - 2.0f * c) * std::exp(-along * along) * scale * ceiling;
  u += m * (pull[0] - i);
  w += m * (pull[2] - q);
}

}  // namespace

cv::Mat ApplyRollFilmCpu(const cv::Mat& transmittance, const RollFrameProfile& profile,
                         const DensityResponseCurve& curve, const AeResult& ae, const FilmAnalysisSettings& settings,
                         const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                         const DensityLlfRequest* llf, cv::Mat* llfField) {
  if (llfField != nullptr) llfField->release();
  if (curve.responseModelVersion == kSpectralResponseModel || options.spectralProgram) return {};
  if (transmittance.type() != CV_32FC3) return {};
  return RollApply(transmittance, profile, curve, ae, settings, adjust, options.neutralInverse, llf, llfField,
                   nullptr);
}

std::array<float, 3> PerFrameCalibratedPixel(const std::array<float, 3>& transmittance,
                                             const PerFrameApplyParams& p, const AdjustmentToneParams* adjust,
                                             float lo, float hi) {
  const std::array<float, 3> d = PerFrameDensity(transmittance, p);
  std::array<float, 3> x{};
  if (p.pairedDensityAdxV3[4] > 0.0f) {
    const std::array<float, 3> codes = MapPairedDensityToCodes(p.pairedDensityAdxV3, d[0], d[1], d[2]);
    for (int c = 0; c < 3; ++c) x[c] = (codes[c] - p.adx10Offset) / p.adx10Scale;
  } else {
    for (int c = 0; c < 3; ++c) x[c] = (d[c] + p.floorShift + p.neutralDensityOff[c] - p.dMin[c]) * p.kBase[c];
  }
  if (adjust != nullptr && adjust->densityCurveActive == 1) EvaluateDensityCurveLut(x[0], x[1], x[2], *adjust, lo, hi);
  return x;
}

cv::Mat ApplyPerFrameFilmCpu(const cv::Mat& transmittance, const PerFrameApplyParams& p,
                             const AdjustmentToneParams* adjust, int neutralInverse, const DensityLlfRequest* llf,
                             cv::Mat* llfField) {
  if (llfField != nullptr) llfField->release();
  if (transmittance.type() != CV_32FC3) return {};
  const RatioAxis axis(p);
  float lo = 0.0f, hi = 1.0f;
  axis.Range(lo, hi);
  const float h = 1.0f / (p.anchor + 1e-12f);
  const int bands = RowBandCount(transmittance.total());
  const int cols = transmittance.cols;

  cv::Mat calibrated;
  if (llf != nullptr) {
    calibrated.create(transmittance.size(), CV_32FC3);
    ParallelRows(transmittance.rows, bands, [&](int firstRow, int endRow) {
      for (int y = firstRow; y < endRow; ++y) {
        const float* t = transmittance.ptr<float>(y);
        float* x = calibrated.ptr<float>(y);
        for (int i = 0; i < cols; ++i) {
          const std::array<float, 3> v = PerFrameCalibratedPixel({t[3 * i], t[3 * i + 1], t[3 * i + 2]}, p, adjust,
                                                                 lo, hi);
          std::copy(v.begin(), v.end(), x + 3 * i);
        }
      }
    });
    calibrated = ApplyCalibratedDensityLlf(calibrated, *llf, llfField);
  }

  const bool active = AdjustActive(adjust);
  const bool grayAxis = neutralInverse == 0 && p.grayAxisV1[17] > 0.0f;
  const float scale = p.adx10Scale;
  const float offset = p.adx10Offset;
  cv::Mat out = NewFrameImage(transmittance.size());
  ParallelRows(transmittance.rows, bands, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* t = transmittance.ptr<float>(y);
      const float* given = calibrated.empty() ? nullptr : calibrated.ptr<float>(y);
      float* o = out.ptr<float>(y);
      for (int i = 0; i < cols; ++i) {
        std::array<float, 3> x{};
        if (given != nullptr) {
          x = {given[3 * i], given[3 * i + 1], given[3 * i + 2]};
        } else {
          x = PerFrameCalibratedPixel({t[3 * i], t[3 * i + 1], t[3 * i + 2]}, p, adjust, lo, hi);
        }
        float red = 1.0f, blue = 1.0f;
        axis.At(Luminance(x.data()), red, blue);
        float q[3] = {h * x[0] / p.kBase[0] * red * scale + offset, h * x[1] / p.kBase[1] * scale + offset,
                      h * x[2] / p.kBase[2] * blue * scale + offset};
        if (neutralInverse != 0) {
          const std::array<float, 3> moved =
              ApplyNeutralInverseToPixel(neutralInverse, q[0] / 1023.0f, q[1] / 1023.0f, q[2] / 1023.0f);
          for (int c = 0; c < 3; ++c) q[c] = moved[c] * 1023.0f;
        } else if (grayAxis) {
          PullTowardsGrayAxis(p, t + 3 * i, q[0], q[1], q[2]);
        }
        for (int c = 0; c < 3; ++c) {
          if (active) q[c] = AdjustCode(q[c], c, *adjust, scale, offset);
          o[3 * i + c] = ExposeCode(q[c], p.aePMin, p.aeGain);
        }
      }
    }
  });
  return out;
}

cv::Mat ApplyRollFilmReferenceCpu(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                  const DensityResponseCurve& curve, const AeResult& ae,
                                  const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                  const cv::Mat& densityOffset) {
  if (curve.responseModelVersion == kSpectralResponseModel || transmittance.type() != CV_32FC3) return {};
  const cv::Mat* map = IsDensityOffsetMap(densityOffset, transmittance) ? &densityOffset : nullptr;
  return RollApply(transmittance, profile, curve, ae, settings, adjust, 0, nullptr, nullptr, map);
}

cv::Mat ApplyPerFrameFilmReferenceCpu(const cv::Mat& transmittance, const PerFrameApplyParams& p,
                                      const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) {
  if (transmittance.type() != CV_32FC3) return {};
  const bool withMap = IsDensityOffsetMap(densityOffset, transmittance);
  const RatioAxis axis(p);
  float lo = 0.0f, hi = 1.0f;
  axis.Range(lo, hi);
  const AdjustmentToneParams* curve = adjust != nullptr && adjust->densityCurveActive == 1 ? adjust : nullptr;
  const bool active = AdjustActive(adjust);
  const bool paired = p.pairedDensityAdxV3[4] > 0.0f;
  const float scale = p.adx10Scale;
  const float offset = p.adx10Offset;
  const int cols = transmittance.cols;
  cv::Mat out = NewFrameImage(transmittance.size());
  ParallelRows(transmittance.rows, RowBandCount(transmittance.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* t = transmittance.ptr<float>(y);
      const float* m = withMap ? densityOffset.ptr<float>(y) : nullptr;
      float* o = out.ptr<float>(y);
      for (int i = 0; i < cols; ++i) {
        const float add = m != nullptr ? m[i] : 0.0f;
        const std::array<float, 3> d = PerFrameDensity({t[3 * i], t[3 * i + 1], t[3 * i + 2]}, p);
        float q[3];
        if (paired) {
          const std::array<float, 3> codes =
              MapPairedDensityToCodes(p.pairedDensityAdxV3, d[0] + add, d[1] + add, d[2] + add);
          float x[3];
          for (int c = 0; c < 3; ++c) x[c] = (codes[c] - offset) / scale;
          if (curve) EvaluateDensityCurveLut(x[0], x[1], x[2], *curve, lo, hi);
          for (int c = 0; c < 3; ++c) q[c] = x[c] * scale + offset;
        } else {
          float x[3];
          for (int c = 0; c < 3; ++c) {
            x[c] = (d[c] + p.floorShift + add + p.neutralDensityOff[c] - p.dMin[c]) * p.kBase[c];
          }
          if (curve) EvaluateDensityCurveLut(x[0], x[1], x[2], *curve, lo, hi);
          float red = 1.0f, blue = 1.0f;
          axis.At(Luminance(x), red, blue);
          const float factor[3] = {red, 1.0f, blue};
          for (int c = 0; c < 3; ++c) q[c] = x[c] / p.kBase[c] * factor[c] * scale / (p.anchor + 1e-12f) + offset;
        }
        for (int c = 0; c < 3; ++c) {
          if (active) q[c] = AdjustCode(q[c], c, *adjust, scale, offset);
          o[3 * i + c] = ExposeCode(q[c], p.aePMin, p.aeGain);
        }
      }
    }
  });
  return out;
}

}  // namespace vell

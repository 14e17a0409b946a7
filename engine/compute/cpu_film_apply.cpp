#include "engine/compute/cpu_film_apply.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/density/fast_log_exp.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/apply/paired_density_codes.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/spectral/spectral_apply_program.h"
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

// The row passes keep kPiece pixels of a row at a time in three planes of
// one channel each, so that every stage runs as a plain loop over one
// channel's values.
constexpr int kPiece = 512;

struct Planes {
  std::vector<float> values = std::vector<float>(3 * kPiece);
  float* operator[](int c) { return values.data() + c * kPiece; }
};

void Deinterleave(const float* pixels, int n, Planes& planes) {
  for (int c = 0; c < 3; ++c) {
    float* plane = planes[c];
    for (int i = 0; i < n; ++i) plane[i] = pixels[3 * i + c];
  }
}

void Interleave(Planes& planes, int n, float* pixels) {
  for (int c = 0; c < 3; ++c) {
    const float* plane = planes[c];
    for (int i = 0; i < n; ++i) pixels[3 * i + c] = plane[i];
  }
}

// The transmittance offset (when positive) and the soft floor of each
// channel (when the first is positive), then the densities, in the planes.
void FlooredDensities(Planes& planes, int n, float offset, const std::array<float, 3>& floor) {
  for (int c = 0; c < 3; ++c) {
    float* v = planes[c];
    if (offset > 0.0f) {
      for (int i = 0; i < n; ++i) v[i] += offset;
    }
    if (floor[0] > 0.0f) {
      const float f = floor[c];
      for (int i = 0; i < n; ++i) v[i] = SoftTransmittanceFloor(v[i], f);
    }
    DensitiesFromTransmittances(v, v, n);
  }
}

// The roll road with an optional density offset map added after the
// density conversion (the reference apply). Without an LLF each piece of a
// row goes from transmittance to code in one pass: density (with the map),
// calibrated density (with the density curve), the response, the density
// adjust and the exposure affine. With an LLF the calibrated densities wait
// in the result image for the filter, and a second pass finishes them.
cv::Mat RollApply(const cv::Mat& transmittance, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                  const AeResult& ae, const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                  int neutralInverse, const DensityLlfRequest* llf, cv::Mat* llfField, const cv::Mat* densityOffset) {
  cv::Mat codes = NewFrameImage(transmittance.size());
  const int bands = RowBandCount(codes.total());
  const int cols = codes.cols;
  // The transmittance offset and floor, as ApplyTransmittanceOffsetAndFloorInPlace
  // applies them; a non-finite offset is added only under a floor.
  const std::array<float, 3> floor =
      ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, profile.floorShift);
  const bool floorOn = floor[0] > 0.0f;
  const float offset = curve.transmittanceOffset > 0.0f && (floorOn || std::isfinite(curve.transmittanceOffset))
                           ? curve.transmittanceOffset
                           : 0.0f;
  const RollResponse response(profile, curve, settings);
  const bool active = AdjustActive(adjust);
  const bool densityCurve = active && adjust->densityCurveActive == 1;
  float lo = 0.0f, hi = 1.0f;
  RollCurveRange(curve, lo, hi);
  const float codePivot = settings.adx10Offset / 1023.0f;
  const float codeScale = settings.adx10Scale / 1023.0f;
  const auto pivot = static_cast<float>(ae.aePMin);
  const auto gain = static_cast<float>(ae.aeGain);

  // Calibrated densities of the piece of row y from column x0.
  const auto calibrate = [&](int y, int x0, int n, Planes& x) {
    Deinterleave(transmittance.ptr<float>(y) + 3 * x0, n, x);
    FlooredDensities(x, n, offset, floor);
    for (int c = 0; c < 3; ++c) {
      float* v = x[c];
      if (densityOffset != nullptr) {
        const float* m = densityOffset->ptr<float>(y) + x0;
        for (int i = 0; i < n; ++i) v[i] += m[i];
      }
      response.Calibrate(v, v, n, c);
    }
    if (densityCurve) EvaluateDensityCurvePlanes(x[0], x[1], x[2], n, *adjust, lo, hi);
  };
  // Calibrated densities to normalised codes, written to `out`.
  const auto finish = [&](Planes& x, int n, float* out) {
    for (int c = 0; c < 3; ++c) response.Codes(x[c], x[c], n, c);
    if (neutralInverse == 0) {
      for (int c = 0; c < 3; ++c) {
        float* v = x[c];
        if (active) {
          const float shift = adjust->densityOffset[c] * codeScale;
          const float factor = adjust->densityGainFactor;
          for (int i = 0; i < n; ++i) v[i] = codePivot + factor * ((v[i] - codePivot) + shift);
        }
        for (int i = 0; i < n; ++i) v[i] = ((1023.0f * v[i] - pivot) * gain + pivot) / 1023.0f;
      }
    } else {
      float* r = x[0];
      float* g = x[1];
      float* b = x[2];
      for (int i = 0; i < n; ++i) {
        const std::array<float, 3> moved = ApplyNeutralInverseToPixel(neutralInverse, r[i], g[i], b[i]);
        for (int c = 0; c < 3; ++c) {
          float q = 1023.0f * moved[c];
          if (active) q = AdjustCode(q, c, *adjust, settings.adx10Scale, settings.adx10Offset);
          x[c][i] = ExposeCode(q, pivot, gain);
        }
      }
    }
    Interleave(x, n, out);
  };

  if (llf == nullptr) {
    ParallelRows(codes.rows, bands, [&](int firstRow, int endRow) {
      Planes x;
      for (int y = firstRow; y < endRow; ++y) {
        for (int x0 = 0; x0 < cols; x0 += kPiece) {
          const int n = std::min(kPiece, cols - x0);
          calibrate(y, x0, n, x);
          finish(x, n, codes.ptr<float>(y) + 3 * x0);
        }
      }
    });
    return codes;
  }

  cv::Mat neutral(codes.size(), CV_64FC1);
  ParallelRows(codes.rows, bands, [&](int firstRow, int endRow) {
    Planes x;
    for (int y = firstRow; y < endRow; ++y) {
      double* mean = neutral.ptr<double>(y);
      for (int x0 = 0; x0 < cols; x0 += kPiece) {
        const int n = std::min(kPiece, cols - x0);
        calibrate(y, x0, n, x);
        for (int i = 0; i < n; ++i) mean[x0 + i] = (static_cast<double>(x[0][i]) + x[1][i] + x[2][i]) / 3.0;
        Interleave(x, n, codes.ptr<float>(y) + 3 * x0);
      }
    }
  });
  cv::Mat filtered;
  if (llf->field.empty()) {
    const DensityLlfParams params = llf->params;
    filtered =
        ApplyDensityLlf(
            neutral, [params](double v) { return DensityLlfTarget(params, v); }, static_cast<double>(params.sigma))
            .output;
  }
  if (llfField != nullptr) llfField->create(codes.size(), CV_32FC1);
  ParallelRows(codes.rows, bands, [&](int firstRow, int endRow) {
    Planes x;
    for (int y = firstRow; y < endRow; ++y) {
      float* row = codes.ptr<float>(y);
      float* out = llfField != nullptr ? llfField->ptr<float>(y) : nullptr;
      for (int x0 = 0; x0 < cols; x0 += kPiece) {
        const int n = std::min(kPiece, cols - x0);
        Deinterleave(row + 3 * x0, n, x);
        for (int i = 0; i < n; ++i) {
          const int column = x0 + i;
          const float delta =
              filtered.empty() ? llf->field.ptr<float>(y)[column]
                               : static_cast<float>(filtered.ptr<double>(y)[column] - neutral.ptr<double>(y)[column]);
          if (out) out[column] = delta;
          for (int c = 0; c < 3; ++c) x[c][i] += delta;
        }
        finish(x, n, row + 3 * x0);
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

// log10 of max(v, 1e-6) for `n` raw transmittances, as std::log10 gives it
// for NaN and infinity.
void Log10OfRaw(const float* raw, float* out, int n) {
  constexpr float kInverseLn10 = 0.43429448190325182765f;
  for (int i = 0; i < n; ++i) out[i] = std::max(raw[i], 1e-6f);
  FastLogs(out, out, n);
  for (int i = 0; i < n; ++i) {
    const float v = raw[i];
    const float fast = out[i] * kInverseLn10;
    // std::max keeps a NaN first argument; +inf has no finite logarithm.
    out[i] = v != v ? v : (v > FLT_MAX ? v : fast);
  }
}

// The per-frame model's calibrated densities of a piece held in `x`
// (transmittance in, calibrated density out): offset, floor and density,
// then the paired codes or the base gains, then the density curve.
void PerFrameCalibrated(Planes& x, int n, const PerFrameApplyParams& p, const AdjustmentToneParams* adjust, float lo,
                        float hi) {
  FlooredDensities(x, n, p.transmittanceOffset, p.transmittanceFloor);
  float* r = x[0];
  float* g = x[1];
  float* b = x[2];
  if (p.pairedDensityAdxV3[4] > 0.0f) {
    for (int i = 0; i < n; ++i) {
      const std::array<float, 3> codes = MapPairedDensityToCodes(p.pairedDensityAdxV3, r[i], g[i], b[i]);
      r[i] = (codes[0] - p.adx10Offset) / p.adx10Scale;
      g[i] = (codes[1] - p.adx10Offset) / p.adx10Scale;
      b[i] = (codes[2] - p.adx10Offset) / p.adx10Scale;
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      float* v = x[c];
      const float shift = p.floorShift;
      const float neutralOff = p.neutralDensityOff[c];
      const float dMin = p.dMin[c];
      const float k = p.kBase[c];
      for (int i = 0; i < n; ++i) v[i] = (v[i] + shift + neutralOff - dMin) * k;
    }
  }
  if (adjust != nullptr && adjust->densityCurveActive == 1) {
    EvaluateDensityCurvePlanes(r, g, b, n, *adjust, lo, hi);
  }
}

// The gray-axis pull of the red and blue codes towards the frame's neutral
// axis, measured on the raw transmittance `raw` of the piece (interleaved).
// `scratch` holds the three log positions and the Gaussian's arguments.
class GrayAxisPull {
 public:
  explicit GrayAxisPull(const PerFrameApplyParams& p) : p_(p) {}

  void Apply(const float* raw, Planes& q, Planes& scratch, int n) const {
    const GrayAxisParams& g = p_.grayAxisV1;
    const float ceiling = g[15];
    const float densityPerLogRatio = g[16];
    const float weight = g[17];
    const float scale = p_.adx10Scale;
    // Normalised log positions of each channel.
    float channel[kPiece];
    for (int ch = 0; ch < 3; ++ch) {
      float* position = ch == 1 ? scratch[1] : (ch == 0 ? scratch[0] : scratch[2]);
      for (int i = 0; i < n; ++i) channel[i] = raw[3 * i + ch];
      Log10OfRaw(channel, position, n);
      const float origin = g[ch];
      const float span = g[3 + ch];
      for (int i = 0; i < n; ++i) position[i] = (position[i] - origin) / span;
    }
    // scratch[0] and [2] become the red and blue pulls, scratch[1] the
    // Gaussian's argument.
    const float* green = scratch[1];
    for (int ch : {0, 2}) {
      float* pull = scratch[ch];
      const float slope = g[6 + ch];
      const float offset = g[9 + ch];
      const float bend = g[12 + ch];
      if (bend != 0.0f) {
        const float vertex = -slope / (2.0f * bend);
        for (int i = 0; i < n; ++i) pull[i] = bend > 0.0f ? std::max(pull[i], vertex) : std::min(pull[i], vertex);
      }
      for (int i = 0; i < n; ++i) {
        const float position = pull[i];
        const float predicted = g[9 + 1] + (slope * (position - offset) + bend * position * position) / g[6 + 1];
        pull[i] = densityPerLogRatio * (green[i] - predicted) / ceiling;
      }
    }
    float* u = q[0];
    const float* v = q[1];
    float* w = q[2];
    const float* pullRed = scratch[0];
    const float* pullBlue = scratch[2];
    float* gaussian = scratch[1];
    const float unit = scale * ceiling;
    for (int i = 0; i < n; ++i) {
      const float across = (u[i] - v[i]) / unit;
      const float along = (w[i] - v[i]) / unit;
      const float reach =
          std::max((along * pullBlue[i] + across * pullRed[i]) / std::sqrt(along * along + across * across + 0.002025f),
                   0.0f) /
          0.045f;
      gaussian[i] = -reach * reach;
    }
    float e[kPiece];
    FastExps(gaussian, e, n);
    for (int i = 0; i < n; ++i) {
      const float c = std::clamp((v[i] - p_.adx10Offset) / (scale * ceiling * 0.15f), 0.0f, 1.0f);
      const float falloff = gaussian[i] != gaussian[i] ? gaussian[i] : e[i];
      const float m = weight * 0.65f * c * c * (3.0f - 2.0f * c) * falloff * scale * ceiling;
      const float across = (u[i] - v[i]) / unit;
      const float along = (w[i] - v[i]) / unit;
      // With C = 0 the codes stay as they are, even where the pull is not
      // finite.
      const float red = u[i] + m * (pullRed[i] - across);
      const float blue = w[i] + m * (pullBlue[i] - along);
      u[i] = c == 0.0f ? u[i] : red;
      w[i] = c == 0.0f ? w[i] : blue;
    }
  }

 private:
  const PerFrameApplyParams& p_;
};

// The density adjust (when active) and the exposure affine of one plane of
// codes, to normalised codes.
void AdjustAndExpose(float* q, int n, int c, const AdjustmentToneParams* adjust, float scale, float offset, float pivot,
                     float gain) {
  if (AdjustActive(adjust)) {
    const float shift = adjust->densityOffset[c] * scale;
    const float factor = adjust->densityGainFactor;
    for (int i = 0; i < n; ++i) q[i] = ((q[i] - offset) + shift) * factor + offset;
  }
  for (int i = 0; i < n; ++i) q[i] = ((q[i] - pivot) * gain + pivot) / 1023.0f;
}

}  // namespace

cv::Mat ApplyRollFilmCpu(const cv::Mat& transmittance, const RollFrameProfile& profile,
                         const DensityResponseCurve& curve, const AeResult& ae, const FilmAnalysisSettings& settings,
                         const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                         const DensityLlfRequest* llf, cv::Mat* llfField, ApplyBackend* backend) {
  if (llfField != nullptr) llfField->release();
  if (curve.responseModelVersion == kSpectralResponseModel) {
    if (!options.spectralProgram || llf != nullptr) return {};
    return BuildSpectralApplyProgram(*options.spectralProgram, transmittance, adjust, backend, options.neutralInverse);
  }
  if (options.spectralProgram) return {};
  if (transmittance.type() != CV_32FC3) return {};
  return RollApply(transmittance, profile, curve, ae, settings, adjust, options.neutralInverse, llf, llfField,
                   nullptr);
}

std::array<float, 3> PerFrameCalibratedPixel(const std::array<float, 3>& transmittance, const PerFrameApplyParams& p,
                                             const AdjustmentToneParams* adjust, float lo, float hi) {
  Planes x;
  for (int c = 0; c < 3; ++c) x[c][0] = transmittance[c];
  PerFrameCalibrated(x, 1, p, adjust, lo, hi);
  return {x[0][0], x[1][0], x[2][0]};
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
      Planes x;
      for (int y = firstRow; y < endRow; ++y) {
        for (int x0 = 0; x0 < cols; x0 += kPiece) {
          const int n = std::min(kPiece, cols - x0);
          Deinterleave(transmittance.ptr<float>(y) + 3 * x0, n, x);
          PerFrameCalibrated(x, n, p, adjust, lo, hi);
          Interleave(x, n, calibrated.ptr<float>(y) + 3 * x0);
        }
      }
    });
    calibrated = ApplyCalibratedDensityLlf(calibrated, *llf, llfField);
  }

  const bool grayAxis = neutralInverse == 0 && p.grayAxisV1[17] > 0.0f;
  const GrayAxisPull pull(p);
  const float scale = p.adx10Scale;
  const float offset = p.adx10Offset;
  cv::Mat out = NewFrameImage(transmittance.size());
  ParallelRows(transmittance.rows, bands, [&](int firstRow, int endRow) {
    Planes x;
    Planes scratch;
    for (int y = firstRow; y < endRow; ++y) {
      for (int x0 = 0; x0 < cols; x0 += kPiece) {
        const int n = std::min(kPiece, cols - x0);
        const float* t = transmittance.ptr<float>(y) + 3 * x0;
        if (!calibrated.empty()) {
          Deinterleave(calibrated.ptr<float>(y) + 3 * x0, n, x);
        } else {
          Deinterleave(t, n, x);
          PerFrameCalibrated(x, n, p, adjust, lo, hi);
        }
        float* r = x[0];
        float* g = x[1];
        float* b = x[2];
        for (int i = 0; i < n; ++i) {
          const float triple[3] = {r[i], g[i], b[i]};
          float red = 1.0f, blue = 1.0f;
          axis.At(Luminance(triple), red, blue);
          r[i] = h * triple[0] / p.kBase[0] * red * scale + offset;
          g[i] = h * triple[1] / p.kBase[1] * scale + offset;
          b[i] = h * triple[2] / p.kBase[2] * blue * scale + offset;
        }
        if (neutralInverse != 0) {
          for (int i = 0; i < n; ++i) {
            const std::array<float, 3> moved =
                ApplyNeutralInverseToPixel(neutralInverse, r[i] / 1023.0f, g[i] / 1023.0f, b[i] / 1023.0f);
            r[i] = moved[0] * 1023.0f;
            g[i] = moved[1] * 1023.0f;
            b[i] = moved[2] * 1023.0f;
          }
        } else if (grayAxis) {
          pull.Apply(t, x, scratch, n);
        }
        for (int c = 0; c < 3; ++c) AdjustAndExpose(x[c], n, c, adjust, scale, offset, p.aePMin, p.aeGain);
        Interleave(x, n, out.ptr<float>(y) + 3 * x0);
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
  const bool paired = p.pairedDensityAdxV3[4] > 0.0f;
  const float scale = p.adx10Scale;
  const float offset = p.adx10Offset;
  const int cols = transmittance.cols;
  cv::Mat out = NewFrameImage(transmittance.size());
  ParallelRows(transmittance.rows, RowBandCount(transmittance.total()), [&](int firstRow, int endRow) {
    Planes d;
    for (int y = firstRow; y < endRow; ++y) {
      const float* m = withMap ? densityOffset.ptr<float>(y) : nullptr;
      for (int x0 = 0; x0 < cols; x0 += kPiece) {
        const int n = std::min(kPiece, cols - x0);
        Deinterleave(transmittance.ptr<float>(y) + 3 * x0, n, d);
        FlooredDensities(d, n, p.transmittanceOffset, p.transmittanceFloor);
        for (int i = 0; i < n; ++i) {
          const float add = m != nullptr ? m[x0 + i] : 0.0f;
          float x[3];
          float q[3];
          if (paired) {
            const std::array<float, 3> codes =
                MapPairedDensityToCodes(p.pairedDensityAdxV3, d[0][i] + add, d[1][i] + add, d[2][i] + add);
            for (int c = 0; c < 3; ++c) x[c] = (codes[c] - offset) / scale;
            if (curve) EvaluateDensityCurveLut(x[0], x[1], x[2], *curve, lo, hi);
            for (int c = 0; c < 3; ++c) q[c] = x[c] * scale + offset;
          } else {
            for (int c = 0; c < 3; ++c) {
              x[c] = (d[c][i] + p.floorShift + add + p.neutralDensityOff[c] - p.dMin[c]) * p.kBase[c];
            }
            if (curve) EvaluateDensityCurveLut(x[0], x[1], x[2], *curve, lo, hi);
            float red = 1.0f, blue = 1.0f;
            axis.At(Luminance(x), red, blue);
            const float factor[3] = {red, 1.0f, blue};
            for (int c = 0; c < 3; ++c) {
              q[c] = x[c] / p.kBase[c] * factor[c] * scale / (p.anchor + 1e-12f) + offset;
            }
          }
          for (int c = 0; c < 3; ++c) d[c][i] = q[c];
        }
        for (int c = 0; c < 3; ++c) AdjustAndExpose(d[c], n, c, adjust, scale, offset, p.aePMin, p.aeGain);
        Interleave(d, n, out.ptr<float>(y) + 3 * x0);
      }
    }
  });
  return out;
}

}  // namespace vell

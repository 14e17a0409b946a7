#include "engine/color/adjust/adjustment_tone_params.h"
#include "foundation/threads/parallel_rows.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace vell {
namespace {

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool IsUnitDiagonal(const AdjustCurve& c) {
  return c.size() == 2 && std::fabs(c[0].x) <= 1e-6f && std::fabs(c[0].y) <= 1e-6f &&
         std::fabs(c[1].x - 1.0f) <= 1e-6f && std::fabs(c[1].y - 1.0f) <= 1e-6f;
}

float EvaluateSpline(const MonotoneCurveSpline& s, float x) {
  const size_t n = s.x.size();
  if (x <= s.x[0]) {
    return s.y[0];
  }
  if (x >= s.x[n - 1]) {
    return s.y[n - 1];
  }
  size_t j = 0;
  while (j + 1 < n - 1 && s.x[j + 1] <= x) {
    ++j;
  }
  const float h = s.x[j + 1] - s.x[j];
  const float t = (x - s.x[j]) / h;
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2.0f * t3 - 3.0f * t2 + 1.0f) * s.y[j] + (t3 - 2.0f * t2 + t) * h * s.tangents[j] +
         (-2.0f * t3 + 3.0f * t2) * s.y[j + 1] + (t3 - t2) * h * s.tangents[j + 1];
}

// Evaluates through a prepared spline, or the identity when inactive.
struct CurveEvaluator {
  explicit CurveEvaluator(const AdjustCurve& points) {
    if (!points.empty() && !IsUnitDiagonal(points)) {
      spline = BuildMonotoneCurveSpline(points);
      active = spline.x.size() >= 2;
    }
  }
  float operator()(float x) const { return active ? EvaluateSpline(spline, x) : x; }
  MonotoneCurveSpline spline;
  bool active = false;
};

}  // namespace

ToneBlock ToneBlockOf(const AdjustmentToneParams& p) {
  ToneBlock t;
  t.tone_enabled = p.tone_enabled;
  t.contrast_factor = p.contrast_factor;
  t.slope = p.slope;
  t.black = p.black;
  t.shadow = p.shadow;
  t.highlight = p.highlight;
  return t;
}

bool IsNeutralFrameAdjust(const FrameAdjust& a) {
  return a.exposure == 0.0f && a.contrast == 0.0f && a.saturation == 0.0f && a.densityLlfShadows == 0.0f &&
         a.densityLlfHighlights == 0.0f && a.densityMaster == 0.0f && a.densityGain == 0.0f && a.cmy[0] == 0.0f &&
         a.cmy[1] == 0.0f && a.cmy[2] == 0.0f && a.wbTint == 0.0f && a.wbTempK == 5500.0f;
}

AdjustmentToneParams BuildAdjustmentToneParams(const FrameAdjust& a) {
  AdjustmentToneParams p;
  const bool curveEdits = FrameAdjust::HasCurveEdits(a);
  if (IsNeutralFrameAdjust(a) && !curveEdits) {
    return p;
  }
  p.identity = 0;
  p.exp_scale = std::exp2(a.exposure);
  p.exposure_highlight_comp = 0.0f;
  p.exposure_highlight_shoulder = 1.5258789e-6f;
  p.cat = BuildWhiteBalanceMatrix(5500.0f, a.wbTempK, a.wbTint);
  p.contrast_factor = 1.0f + Clamp(a.contrast, -1.0f, 1.0f);
  for (int c = 0; c < 3; ++c) {
    p.densityOffset[c] = a.densityMaster + a.cmy[c];
  }
  p.enabled = (a.exposure != 0.0f || a.wbTempK != 5500.0f || a.wbTint != 0.0f || a.contrast != 0.0f ||
               a.saturation != 0.0f)
                  ? 1
                  : 0;
  p.tone_enabled = a.contrast != 0.0f ? 1 : 0;
  p.densityGainFactor = std::exp2(Clamp(a.densityGain, -1.0f, 1.0f));
  p.sat_factor = 1.0f + Clamp(a.saturation, -1.0f, 1.0f);
  p.hueTable = HueTable();
  p.displayCurveActive = (a.curveDomain == 1 && curveEdits) ? 1 : 0;
  p.densityCurveActive = (a.curveDomain == 0 && curveEdits) ? 1 : 0;
  BuildCurveTable256(a.curve, p.curveTables[0]);
  BuildCurveTable256(a.curveR, p.curveTables[1]);
  BuildCurveTable256(a.curveG, p.curveTables[2]);
  BuildCurveTable256(a.curveB, p.curveTables[3]);
  return p;
}

MonotoneCurveSpline BuildMonotoneCurveSpline(const AdjustCurve& points) {
  MonotoneCurveSpline s;
  for (const CurvePoint& pt : points) {
    if (s.x.empty() || pt.x > s.x.back() + 1e-6f) {
      s.x.push_back(pt.x);
      s.y.push_back(pt.y);
    }
  }
  const size_t n = s.x.size();
  if (n < 2) {
    return s;
  }
  std::vector<float> d(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) {
    d[k] = (s.y[k + 1] - s.y[k]) / (s.x[k + 1] - s.x[k]);
  }
  std::vector<float>& m = s.tangents;
  m.assign(n, 0.0f);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (size_t k = 1; k + 1 < n; ++k) {
    m[k] = (d[k - 1] * d[k] <= 0.0f) ? 0.0f : (d[k - 1] + d[k]) / 2.0f;
  }
  for (size_t k = 0; k + 1 < n; ++k) {
    if (d[k] == 0.0f) {
      m[k] = 0.0f;
      m[k + 1] = 0.0f;
      continue;
    }
    const float alpha = m[k] / d[k];
    const float beta = m[k + 1] / d[k];
    const float r2 = alpha * alpha + beta * beta;
    if (r2 > 9.0f) {
      const float tau = 3.0f / std::sqrt(r2);
      m[k] = tau * alpha * d[k];
      m[k + 1] = tau * beta * d[k];
    }
  }
  return s;
}

bool IsActiveAdjustCurve(const AdjustCurve& points) { return CurveEvaluator(points).active; }

float EvaluateAdjustCurve(const AdjustCurve& points, float x) { return CurveEvaluator(points)(x); }

void BuildCurveTable256(const AdjustCurve& points, std::array<float, 256>& out) {
  const CurveEvaluator curve(points);
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    out[i] = curve.active ? Clamp(curve(x), 0.0f, 1.0f) : x;
  }
}

std::vector<float> SampleAdjustCurve(const AdjustCurve& points, int n) {
  const int count = std::max(n, 2);
  const CurveEvaluator curve(points);
  std::vector<float> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(count - 1);
    out[static_cast<size_t>(i)] = curve(x);
  }
  return out;
}

namespace {
// Interpolated table value at vc in 0..1.
// vc is clamped to [0, 1], so truncation is the floor; a NaN (which the
// clamp passes through) stays NaN instead of indexing outside the table.
inline float TableValue(const std::array<float, 256>& table, float vc) {
  const float scaled = vc * 255.0f;
  if (!(scaled >= 0.0f)) return scaled;
  const int i = std::min(static_cast<int>(scaled), 254);
  const float t = scaled - static_cast<float>(i);
  return table[i] * (1.0f - t) + table[i + 1] * t;
}
}  // namespace

float LookupCurveTable(const std::array<float, 256>& table, float v) {
  const float vc = Clamp(v, 0.0f, 1.0f);
  return v + (TableValue(table, vc) - vc);
}

void EvaluateDensityCurveLut(float& r, float& g, float& b, const AdjustmentToneParams& p, float lo, float hi) {
  EvaluateDensityCurvePlanes(&r, &g, &b, 1, p, lo, hi);
}

void EvaluateDensityCurvePlanes(float* r, float* g, float* b, int count, const AdjustmentToneParams& p, float lo,
                                float hi) {
  if (p.densityCurveActive == 0) {
    return;
  }
  const float range = std::max(hi - lo, 1e-6f);
  const std::array<float, 256>& master = p.curveTables[0];
  for (int i = 0; i < count; ++i) {
    const float Y = 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
    const float vm = Clamp((Y - lo) / range, 0.0f, 1.0f);
    const float delta = (TableValue(master, vm) - vm) * range;
    r[i] += delta;
    g[i] += delta;
    b[i] += delta;
  }
  float* planes[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    const std::array<float, 256>& table = p.curveTables[c + 1];
    float* v = planes[c];
    for (int i = 0; i < count; ++i) {
      const float vc = Clamp((v[i] - lo) / range, 0.0f, 1.0f);
      v[i] += (TableValue(table, vc) - vc) * range;
    }
  }
}

bool ApplyDensityBalanceCodes(cv::Mat& image, const AdjustmentToneParams& p, float codeScale, float codePivot) {
  if (p.identity == 1 || image.empty()) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  const float P = codePivot / 1023.0f;
  const float K = codeScale / 1023.0f;
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* px = image.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          float& v = px[3 * x + c];
          v = P + p.densityGainFactor * ((v - P) + p.densityOffset[c] * K);
        }
      }
    }
  });
  return true;
}

bool ApplyDisplayLegacyCurves(cv::Mat& image, const AdjustmentToneParams& p) {
  if (p.displayCurveActive == 0 || image.empty()) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* px = image.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) {
        float* c = px + 3 * x;
        const float M = std::max(c[0], std::max(c[1], c[2]));
        if (M > 1e-6f) {
          const float mc = std::min(M, 1.0f);
          const float L = TableValue(p.curveTables[0], mc);
          const float k = (M + L - mc) / M;
          c[0] *= k;
          c[1] *= k;
          c[2] *= k;
        }
        for (int ch = 0; ch < 3; ++ch) {
          const float cc = Clamp(c[ch], 0.0f, 1.0f);
          c[ch] = c[ch] + TableValue(p.curveTables[ch + 1], cc) - cc;
        }
      }
    }
  });
  return true;
}

void ApplyPrimaryBeforeToneEqualizer(cv::Mat& rows, const AdjustmentToneParams& p) {
  const Matrix3f& m = p.cat;
  const float scale = p.exp_scale;
  for (int y = 0; y < rows.rows; ++y) {
    float* px = rows.ptr<float>(y);
    for (int x = 0; x < rows.cols; ++x) {
      float* c = px + 3 * x;
      const float r = m[0] * c[0] + m[1] * c[1] + m[2] * c[2];
      const float g = m[3] * c[0] + m[4] * c[1] + m[5] * c[2];
      const float b = m[6] * c[0] + m[7] * c[1] + m[8] * c[2];
      c[0] = scale * r;
      c[1] = scale * g;
      c[2] = scale * b;
      ApplyReferenceGamutCompression(c[0], c[1], c[2]);
    }
  }
}

void ApplyPrimaryAfterToneEqualizer(cv::Mat& rows, const AdjustmentToneParams& p) {
  const ToneBlock tone = ToneBlockOf(p);
  const float sat = p.sat_factor;
  for (int y = 0; y < rows.rows; ++y) {
    float* px = rows.ptr<float>(y);
    for (int x = 0; x < rows.cols; ++x) {
      float* c = px + 3 * x;
      ApplyContrastAndTone(tone, c[0], c[1], c[2]);
      ApplyUcsSaturation(c[0], c[1], c[2], sat);
    }
  }
}

bool ApplyPrimaryAdjustments(cv::Mat& image, const AdjustmentToneParams& p) {
  if (p.enabled != 1 || image.empty()) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    cv::Mat rows = image.rowRange(firstRow, endRow);
    ApplyPrimaryBeforeToneEqualizer(rows, p);
  });
  ApplyToneEqualizer(image, p.toneEqualizer);
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    cv::Mat rows = image.rowRange(firstRow, endRow);
    ApplyPrimaryAfterToneEqualizer(rows, p);
  });
  return true;
}

}  // namespace vell

#include "engine/color/adjust/positive_adjust_params.h"

#include <opencv2/core.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/color/aces_color.h"
#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/interface/apply_backend.h"
#include "foundation/files/byte_append.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

constexpr char kAdjustKeyTag[] = "kestrine.positive_adjust.v3";
constexpr float kLn2 = 0.6931472f;

// Luminance weights of the post-tone curve, as the GPU kernel writes them.
constexpr float kLumaR = 0.27222872f;
constexpr float kLumaG = 0.67408174f;
constexpr float kLumaB = 0.053689517f;

// Float bits for the key, with both zeros written as 0.
std::uint32_t KeyBits(float v) { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }

// A NaN passes through: the table index of a NaN would be undefined.
float CurveValue(const std::array<float, 256>& table, float v) {
  if (std::isnan(v)) {
    return v;
  }
  return DecodePositiveCurveValue(LookupCurveTable(table, EncodePositiveCurveValue(v)));
}

// Writes each pixel of `input` through `pixel` into `output` (same size,
// CV_32FC3): the same values as rewriting a clone in place, without the copy.
template <class Pixel>
void MapPixels(const cv::Mat& input, cv::Mat& output, const Pixel& pixel) {
  ParallelRows(input.rows, RowBandCount(input.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* in = input.ptr<float>(y);
      float* out = output.ptr<float>(y);
      for (int x = 0; x < input.cols; ++x) {
        pixel(in + 3 * x, out + 3 * x);
      }
    }
  });
}

}  // namespace

float EncodePositiveCurveValue(float v) {
  if (v < 0.0f) {
    return v / kPositiveCurveLinearSlope;
  }
  return std::log1p(4096.0f * v) / kLn2 / kPositiveCurveLogRange;
}

float DecodePositiveCurveValue(float x) {
  if (x < 0.0f) {
    return x * kPositiveCurveLinearSlope;
  }
  return std::expm1(x * kPositiveCurveLogRange * kLn2) * kPositiveCurveOffset;
}

float ExtendPositiveCurveAboveOne(const std::array<float, 256>& table, float y) {
  const float e = table[255];
  if (e == 1.0f) {
    return y;
  }
  const float s = std::exp2((e - 1.0f) * kPositiveCurveLogRange);
  return y * s + (s - 1.0f) * kPositiveCurveOffset;
}

bool IsActivePositiveCurve(const AdjustCurve& curve) { return !FrameAdjust::IsIdentityCurve(curve); }

std::string BuildPositiveAdjustKey(const PositiveAdjust& a) {
  if (!ValidatePositiveAdjust(a)) {
    return {};
  }
  std::vector<std::uint8_t> bytes(kAdjustKeyTag, kAdjustKeyTag + sizeof(kAdjustKeyTag) - 1);
  AppendU32Le(bytes, static_cast<std::uint32_t>(a.revision));
  for (const float v : {a.exposureEv, a.shadows, a.highlights, a.contrast, a.temperatureK, a.tint, a.saturation}) {
    AppendU32Le(bytes, KeyBits(v));
  }
  for (const AdjustCurve& curve : a.curves) {
    const bool active = IsActivePositiveCurve(curve);
    AppendU32Le(bytes, active ? static_cast<std::uint32_t>(curve.size()) : 0u);
    if (!active) {
      continue;
    }
    for (const CurvePoint& point : curve) {
      AppendU32Le(bytes, KeyBits(point.x));
      AppendU32Le(bytes, KeyBits(point.y));
    }
  }
  return Sha256DigestHex(ComputeSha256(bytes.data(), bytes.size()));
}

std::optional<PositiveAdjustParams> BuildPositiveAdjustParams(const PositiveAdjust& a, std::string* reason) {
  if (!ValidatePositiveAdjust(a, reason)) {
    return std::nullopt;
  }
  static const std::array<float, 3> whiteLab = [] {
    const float white[3] = {1.0f, 1.0f, 1.0f};
    std::array<float, 3> lab{};
    Ap1ToOklab(white, lab.data(), 0);
    return lab;
  }();
  static const float pivot = [] {
    const float grey[3] = {0.18f, 0.18f, 0.18f};
    float lab[3];
    Ap1ToOklab(grey, lab, 0);
    return lab[0];
  }();

  PositiveAdjustParams p;  // every field starts at zero
  p.preToneEnabled = (a.exposureEv != 0.0f || a.temperatureK != 5500.0f || a.tint != 0.0f) ? 1 : 0;
  Matrix3f w{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  if (a.temperatureK != 5500.0f || a.tint != 0.0f) {
    w = BuildWhiteBalanceMatrix(5500.0f, a.temperatureK, a.tint);
  }
  const float exposureScale = std::exp2(a.exposureEv);
  for (std::size_t i = 0; i < 9; ++i) {
    p.preToneMatrix[i] = w[i] * exposureScale;
  }
  p.contrastFactor = std::exp2(2.0f * a.contrast);
  p.contrastPivot = pivot;
  p.saturationFactor = 1.0f + a.saturation;
  bool anyCurve = false;
  for (std::size_t c = 0; c < 4; ++c) {
    const bool active = IsActivePositiveCurve(a.curves[c]);
    p.curveActive[c] = active ? 1 : 0;
    anyCurve = anyCurve || active;
    const std::vector<float> samples = SampleAdjustCurve(a.curves[c], 256);
    std::copy(samples.begin(), samples.end(), p.curveLut[c].begin());
  }
  p.postToneEnabled = (a.contrast != 0.0f || a.saturation != 0.0f || anyCurve) ? 1 : 0;
  p.shadows = a.shadows;
  p.highlights = a.highlights;
  const Matrix3f& toLms = Ap1ToOklabLmsMatrix();
  const Matrix3f& fromLms = OklabLmsToAp1Matrix();
  std::copy(toLms.begin(), toLms.end(), p.lmsFromAp1.begin());
  std::copy(fromLms.begin(), fromLms.end(), p.ap1FromLms.begin());
  p.whiteLab = whiteLab;
  p.whiteLabTail = whiteLab;
  return p;
}

std::array<float, 3> ApplyPositivePostTonePixel(const PositiveAdjustParams& p, float r, float g, float b) {
  if (p.postToneEnabled != 1) {
    return {r, g, b};
  }
  float gain = 1.0f;
  const float f = p.contrastFactor;
  if (f != 1.0f) {
    const float rgb[3] = {r, g, b};
    float lab[3];
    Ap1ToOklab(rgb, lab, 0);
    const float L = std::fabs(lab[0]);
    const float P = p.contrastPivot;
    const float ratio = (f * L + P) / (f * P + L);
    gain = ratio * ratio * ratio;
  }

  const float s = p.saturationFactor;
  if (s != 1.0f && !(r == g && g == b)) {
    const float m = std::max(std::fabs(r), std::max(std::fabs(g), std::fabs(b)));
    if (m > 1e-20f) {
      const float scaled[3] = {r / m, g / m, b / m};
      float lab[3];
      Ap1ToOklab(scaled, lab, 1);
      const float lambda = lab[0] / p.whiteLab[0];
      if (s != 0.0f) {
        const float aw = lambda * p.whiteLab[1];
        const float bw = lambda * p.whiteLab[2];
        const float moved[3] = {lab[0], aw + s * (lab[1] - aw), bw + s * (lab[2] - bw)};
        float out[3];
        OklabToAp1(moved, out, 1);
        if (std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2])) {
          r = m * out[0];
          g = m * out[1];
          b = m * out[2];
        }
      } else {
        const float grey = m * (lambda * lambda * lambda);
        r = grey;
        g = grey;
        b = grey;
      }
    }
  }

  if (gain != 1.0f) {
    r *= gain;
    g *= gain;
    b *= gain;
  }

  if (p.curveActive[0] == 1) {
    const std::array<float, 256>& table = p.curveLut[0];
    const float Y = kLumaR * r + kLumaG * g + kLumaB * b;
    float t;
    if (Y <= 0.0f && table[0] == 0.0f) {
      t = Y;
    } else if (Y >= 1.0f) {
      t = ExtendPositiveCurveAboveOne(table, Y);
    } else {
      t = CurveValue(table, Y);
    }
    if (t != Y) {
      const float rho = Y >= 0.0f ? (t + kPositiveCurveOffset) / (Y + kPositiveCurveOffset) : 1.0f;
      const float o = t - rho * Y;
      r = rho * r + o;
      g = rho * g + o;
      b = rho * b + o;
    }
  }

  float* channels[3] = {&r, &g, &b};
  for (std::size_t c = 0; c < 3; ++c) {
    if (p.curveActive[c + 1] != 1) {
      continue;
    }
    const std::array<float, 256>& table = p.curveLut[c + 1];
    float& v = *channels[c];
    if (!(v > 0.0f || table[0] != 0.0f)) {
      continue;
    }
    v = v >= 1.0f ? ExtendPositiveCurveAboveOne(table, v) : CurveValue(table, v);
  }
  return {r, g, b};
}

bool ApplyPositiveAdjustStage(const cv::Mat& input, const PositiveAdjustParams& params, int stage,
                              ApplyBackend& backend, int execution, cv::Mat& output) {
  const bool preTone = stage == kPositivePreToneStage;
  const std::uint8_t enabled = preTone ? params.preToneEnabled : params.postToneEnabled;
  if (enabled == 0 || input.empty()) {
    output = input;
    return true;
  }
  if (input.type() != CV_32FC3) {
    return false;
  }
  // A header of its own: a declining backend releases `output`, which may
  // be the caller's input.
  const cv::Mat source = input;
  if (execution == kPositiveExecutionGpu) {
    cv::Mat answer;
    if (backend.PositivePostF32(source, params, preTone ? kPositivePreToneStage : kPositivePostToneStage, answer) &&
        !answer.empty()) {
      output = answer;
      return true;
    }
  }
  cv::Mat image(source.rows, source.cols, CV_32FC3);
  if (preTone) {
    Matrix3f m;
    std::copy(params.preToneMatrix.begin(), params.preToneMatrix.end(), m.begin());
    MapPixels(source, image, [&m](const float* in, float* out) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      MultiplyMatrix3(m, out[0], out[1], out[2], 0);
    });
  } else {
    MapPixels(source, image, [&params](const float* in, float* out) {
      const std::array<float, 3> toned = ApplyPositivePostTonePixel(params, in[0], in[1], in[2]);
      out[0] = toned[0];
      out[1] = toned[1];
      out[2] = toned[2];
    });
  }
  output = image;
  return true;
}

}  // namespace vell

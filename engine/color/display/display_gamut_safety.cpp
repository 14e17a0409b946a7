#include "engine/color/display/display_gamut_safety.h"

#include "engine/color/color_reasons.h"
#include "engine/color/fast_color_math.h"
#include "engine/compute/interface/apply_backend.h"
#include "foundation/cpu_target_clones.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/threads/thread_budget.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vell {
namespace {

using Mat3 = std::array<float, 9>;

constexpr Mat3 kRgbToXyz[3] = {
    {0.4123908f, 0.3575843f, 0.1804808f, 0.2126390f, 0.7151687f, 0.0721923f, 0.0193308f, 0.1191948f, 0.9505322f},
    {0.4865709f, 0.2656677f, 0.1982173f, 0.2289746f, 0.6917385f, 0.0792869f, 0.0f, 0.0451134f, 1.0439444f},
    {0.5767309f, 0.1855540f, 0.1881852f, 0.2973769f, 0.6273491f, 0.0752741f, 0.0270343f, 0.0706872f, 0.9911085f},
};
constexpr Mat3 kXyzToRgb[3] = {
    {3.2409699f, -1.5373832f, -0.4986108f, -0.9692436f, 1.8759675f, 0.0415551f, 0.0556301f, -0.2039770f, 1.0569715f},
    {2.4934969f, -0.9313836f, -0.4027108f, -0.8294890f, 1.7626641f, 0.0236247f, 0.0358458f, -0.0761724f, 0.9568845f},
    {2.0413690f, -0.5649464f, -0.3446944f, -0.9692660f, 1.8760108f, 0.0415560f, 0.0134474f, -0.1183897f, 1.0154096f},
};
constexpr Mat3 kOklabM1 = {0.818933f, 0.3618667f, -0.1288597f, 0.0329845f, 0.9293119f,
                           0.0361456f, 0.0482003f, 0.2643663f, 0.6338517f};
constexpr Mat3 kOklabM2 = {0.2104543f, 0.7936178f, -0.004072f, 1.9779985f, -2.4285922f,
                           0.4505937f, 0.025904f, 0.7827718f, -0.8086758f};
constexpr Mat3 kOklabLmsToXyz = {1.227014f, -0.5578f, 0.2812561f, -0.0405802f, 1.1122569f,
                                 -0.0716767f, -0.0763813f, -0.421482f, 1.5861632f};

constexpr int kMostBandsPerCall = 8;

// The library's functions (the exact safety) or their approximations (the
// preview's) for the formulas written once.
struct LibraryMath {
  static float Pow(float x, float p) { return std::pow(x, p); }
  static float Cbrt(float x) { return std::cbrt(x); }
  static float Atan2(float y, float x) { return std::atan2(y, x); }
  static float Exp(float x) { return std::exp(x); }
};

struct ApproximateMath {
  static float Pow(float x, float p) { return fastmath::Pow(x, p); }
  static float Cbrt(float x) { return fastmath::Cbrt(x); }
  static float Atan2(float y, float x) { return fastmath::Atan2(y, x); }
  static float Exp(float x) { return fastmath::Exp(x); }
};

inline int GamutIndex(int gamut) { return (gamut == 1 || gamut == 2) ? gamut : 0; }

inline std::array<float, 3> Mul(const Mat3& m, const std::array<float, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

template <typename M = LibraryMath>
inline std::array<float, 3> XyzToOklab(const std::array<float, 3>& xyz) {
  std::array<float, 3> lms = Mul(kOklabM1, xyz);
  for (float& c : lms) c = M::Cbrt(c);
  return Mul(kOklabM2, lms);
}

inline std::array<float, 3> OklabToXyz(float L, float a, float b) {
  const float l = L + 0.3963378f * a + 0.2158038f * b;
  const float m = L - 0.1055613f * a - 0.0638542f * b;
  const float s = L - 0.0894842f * a - 1.2914855f * b;
  return Mul(kOklabLmsToXyz, {l * l * l, m * m * m, s * s * s});
}

inline float Smoothstep(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

template <typename M = LibraryMath>
float EncodeOne(float x, int transfer) {
  const float a = std::fabs(x);
  float y;
  switch (transfer) {
    case 0:
      return x;
    case 2:
      y = M::Pow(a, 1.0f / 2.2f);
      break;
    case 3:
      y = M::Pow(a, 1.0f / 2.4f);
      break;
    case 4:
      y = M::Pow(a, 1.0f / 2.6f);
      break;
    case 5:
      y = M::Pow(a, 1.0f / 2.19921875f);
      break;
    case 6: {
      const float p = M::Pow(a, 0.15930176f);
      y = M::Pow((0.8359375f + 18.8515625f * p) / (1.0f + 18.6875f * p), 78.84375f);
      break;
    }
    default:
      y = a <= 0.0031308f ? 12.92f * a : 1.055f * M::Pow(a, 0.41666666f) - 0.055f;
      break;
  }
  return std::copysign(y, x);
}

template <typename M = LibraryMath>
float DecodeOne(float x, int transfer) {
  const float a = std::fabs(x);
  float y;
  switch (transfer) {
    case 0:
      return x;
    case 2:
      y = M::Pow(a, 2.2f);
      break;
    case 3:
      y = M::Pow(a, 2.4f);
      break;
    case 4:
      y = M::Pow(a, 2.6f);
      break;
    case 5:
      y = M::Pow(a, 2.19921875f);
      break;
    case 6: {
      const float p = M::Pow(a, 1.0f / 78.84375f);
      y = M::Pow(std::max(p - 0.8359375f, 0.0f) / (18.8515625f - 18.6875f * p), 1.0f / 0.15930176f);
      break;
    }
    default:
      y = a <= 0.04045f ? a / 12.92f : M::Pow((a + 0.055f) / 1.055f, 2.4f);
      break;
  }
  return std::copysign(y, x);
}

// --- The 1440-entry lower-face table -----------------------------------------

std::once_flag g_lower_once;
std::array<float, 1440> g_lower{};

// True when the OKLab colour (1, C cos h, C sin h) has no negative linear
// sRGB channel, through the published OKLab matrices inverted in double
// precision (the rounded single-precision constants would move entries by
// a unit in the last place) and the XYZ-to-sRGB rows.
bool NoNegativeSrgb(double C, double ch, double sh) {
  constexpr double kLabToLms[9] = {0.9999999984505199, 0.39633779217376786,  0.2158037580607588,
                                   1.0000000088817607, -0.10556134232365634, -0.063854174771705893,
                                   1.000000054672411,  -0.089484182094965767, -1.2914855378640919};
  constexpr double kLmsToXyz[9] = {1.2270138511035211,   -0.55779998065182224, 0.28125614896646783,
                                   -0.040580178423280593, 1.11225686961683,     -0.071676678665601193,
                                   -0.076381284505706901, -0.42148197841801271, 1.5861632204407949};
  constexpr double kToSrgb[9] = {3.2409699, -1.5373832, -0.4986108, -0.9692436, 1.8759675,
                                 0.0415551, 0.0556301,  -0.2039770, 1.0569715};
  const double a = C * ch;
  const double b = C * sh;
  double lms[3];
  for (int i = 0; i < 3; ++i) {
    const double v = kLabToLms[i * 3] + kLabToLms[i * 3 + 1] * a + kLabToLms[i * 3 + 2] * b;
    lms[i] = v * v * v;
  }
  double xyz[3];
  for (int i = 0; i < 3; ++i) {
    xyz[i] = kLmsToXyz[i * 3] * lms[0] + kLmsToXyz[i * 3 + 1] * lms[1] + kLmsToXyz[i * 3 + 2] * lms[2];
  }
  for (int i = 0; i < 3; ++i) {
    if (kToSrgb[i * 3] * xyz[0] + kToSrgb[i * 3 + 1] * xyz[1] + kToSrgb[i * 3 + 2] * xyz[2] < 0.0) return false;
  }
  return true;
}

void BuildLowerTable() {
  constexpr double kTwoPi = 6.283185307179586;
  for (int i = 0; i < 1440; ++i) {
    const double h = i * kTwoPi / 1440.0;
    const double ch = std::cos(h);
    const double sh = std::sin(h);
    // Walk out from the white point to the first colour with a negative
    // channel, then bisect that step.
    double lo = 0.0;
    double hi = 0.0;
    constexpr double kStep = 1.0 / 512.0;
    bool found = false;
    for (double c = kStep; c <= 4.0; c += kStep) {
      if (!NoNegativeSrgb(c, ch, sh)) {
        hi = c;
        lo = c - kStep;
        found = true;
        break;
      }
    }
    if (!found) {
      g_lower[i] = 4.0f;
      continue;
    }
    for (int it = 0; it < 60; ++it) {
      const double mid = 0.5 * (lo + hi);
      if (NoNegativeSrgb(mid, ch, sh)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    g_lower[i] = static_cast<float>(lo);
  }
}

void ConvertRange(float* data, std::int64_t begin, std::int64_t end, int gamut, int transfer) {
  for (std::int64_t i = begin; i < end; ++i) {
    float* p = data + 3 * i;
    const std::array<float, 3> out = DisplayGamutSafetyPixel({p[0], p[1], p[2]}, gamut, transfer);
    p[0] = out[0];
    p[1] = out[1];
    p[2] = out[2];
  }
}

}  // namespace

std::array<float, 3> EncodeDisplayTransfer(const std::array<float, 3>& rgb, int transfer) {
  return {EncodeOne(rgb[0], transfer), EncodeOne(rgb[1], transfer), EncodeOne(rgb[2], transfer)};
}

std::array<float, 3> DecodeDisplayTransfer(const std::array<float, 3>& rgb, int transfer) {
  return {DecodeOne(rgb[0], transfer), DecodeOne(rgb[1], transfer), DecodeOne(rgb[2], transfer)};
}

const std::array<float, 1440>& DisplaySafetyLowerTable() {
  std::call_once(g_lower_once, BuildLowerTable);
  return g_lower;
}

namespace {

// The chroma search of MaxOklabChromaSrgb. The lower end of the bisection
// only grows, so once the chroma C is at most `ratio` times it, every later
// value keeps C / limit below `ratio`: callers that only compare against that
// ratio stop early (`settled` set) with exactly the result the full search
// would have led them to. A ratio of 0 always runs the full search.
// Where the search starts: the chroma C of (a, b), its direction, the hue
// position on the quarter-degree axis and the lower-face bound `hi` at L.
struct ChromaSearchStart {
  float C = 0.0f;
  float ca = 0.0f;
  float cb = 0.0f;
  int i = 0;     // hue index
  float f = 0.0f;  // fraction towards the next index
  float hi = 0.0f;
};

// False when the search answers 0 at once (non-finite input, L outside
// (0, 1), no chroma).
template <typename M = LibraryMath>
bool StartChromaSearch(float L, float a, float b, ChromaSearchStart& s) {
  if (!std::isfinite(L) || !std::isfinite(a) || !std::isfinite(b) || L <= 0.0f || L >= 1.0f) {
    return false;
  }
  s.C = std::sqrt(a * a + b * b);
  if (s.C <= 1e-8f) {
    return false;
  }
  s.ca = a / s.C;
  s.cb = b / s.C;
  float h = M::Atan2(s.cb, s.ca);
  if (h < 0.0f) h += 6.28318530717958647692f;
  float u = h * 229.1831f;
  if (u >= 1440.0f) u = 0.0f;
  s.i = static_cast<int>(u);
  s.f = u - static_cast<float>(s.i);
  const std::array<float, 1440>& T = DisplaySafetyLowerTable();
  s.hi = L * (T[s.i] + s.f * (T[(s.i + 1) % 1440] - T[s.i]));
  return true;
}

float SearchMaxChromaSrgb(float L, float a, float b, float ratio, bool& settled) {
  settled = false;
  ChromaSearchStart start;
  if (!StartChromaSearch(L, a, b, start)) {
    return 0.0f;
  }
  const float C = start.C;
  const float ca = start.ca;
  const float cb = start.cb;
  float lo = 0.0f;
  float hi = start.hi;
  // A margin keeps the rounding of the caller's C / limit on the safe side.
  const float stopBelow = ratio * 0.999f;
  const Mat3& toRgb = kXyzToRgb[0];
  for (int it = 0; it < 32; ++it) {
    const float mid = (lo + hi) * 0.5f;
    const std::array<float, 3> rgb = Mul(toRgb, OklabToXyz(L, ca * mid, cb * mid));
    if (std::max(rgb[0], std::max(rgb[1], rgb[2])) <= 1.0f) {
      lo = mid;
      if (C <= stopBelow * lo) {
        settled = true;
        return lo;
      }
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

namespace {

// 32 bisection steps over [0, hi] for the boundary of `inside`: the last
// value found inside.
template <typename Inside>
float BisectLastInside(float hi, const Inside& inside) {
  float lo = 0.0f;
  for (int it = 0; it < 32; ++it) {
    const float mid = (lo + hi) * 0.5f;
    if (inside(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

float MaxOklabChromaSrgb(float L, float a, float b) {
  bool settled = false;
  return SearchMaxChromaSrgb(L, a, b, 0.0f, settled);
}

float MaxOklabChromaInGamut(int gamut, float L, float hueRadians) {
  if (!(L > 0.0f) || !(L < 1.0f)) {
    return 0.0f;
  }
  const Mat3& toRgb = kXyzToRgb[GamutIndex(gamut)];
  const float ch = std::cos(hueRadians);
  const float sh = std::sin(hueRadians);
  auto inside = [&](float r) {
    const std::array<float, 3> rgb = Mul(toRgb, OklabToXyz(L, r * ch, r * sh));
    for (float c : rgb) {
      if (!(c >= 0.0f && c <= 1.0f)) return false;  // NaN is outside
    }
    return true;
  };
  float r = 1.0f;
  for (int i = 0; i < 24 && inside(r); ++i) r *= 2.0f;
  return BisectLastInside(r, inside);
}

namespace {

template <typename M>
std::array<float, 3> Encode3(const std::array<float, 3>& rgb, int transfer) {
  return {EncodeOne<M>(rgb[0], transfer), EncodeOne<M>(rgb[1], transfer), EncodeOne<M>(rgb[2], transfer)};
}

template <typename M>
std::array<float, 3> Decode3(const std::array<float, 3>& rgb, int transfer) {
  return {DecodeOne<M>(rgb[0], transfer), DecodeOne<M>(rgb[1], transfer), DecodeOne<M>(rgb[2], transfer)};
}

// The pixel with the chroma limit search and the functions given: the exact
// bisection with the library's functions, or the preview's table with their
// approximations.
template <float (*Search)(float, float, float, float, bool&), typename M>
std::array<float, 3> SafetyPixel(const std::array<float, 3>& rgb, int gamut, int transfer) {
  const int g = GamutIndex(gamut);
  const std::array<float, 3> lin = Decode3<M>(rgb, transfer);
  const std::array<float, 3> lab = XyzToOklab<M>(Mul(kRgbToXyz[g], lin));
  const float L = lab[0];
  float a = lab[1];
  float b = lab[2];
  const float C = std::sqrt(a * a + b * b);
  if (C > 1e-8f) {
    bool belowShoulder = false;
    const float cmax = Search(L, a, b, 0.68f, belowShoulder);
    if (belowShoulder) {
      // C / limit stays at or below 0.68: nothing to compress.
    } else if (cmax <= 1e-8f) {
      a = 0.0f;
      b = 0.0f;
    } else {
      const float d = C / cmax;
      if (d > 0.68f) {
        const float dn = 0.68f + 0.08f * (1.0f - M::Exp(-(d - 0.68f) / 0.08f));
        const float k = std::min(dn / d, 1.0f);
        a *= k;
        b *= k;
      }
    }
  }
  std::array<float, 3> out = Encode3<M>(Mul(kXyzToRgb[g], OklabToXyz(L, a, b)), transfer);

  // Near-white desaturation on the encoded result.
  const std::array<float, 3> lab2 = XyzToOklab<M>(Mul(kRgbToXyz[g], Decode3<M>(out, transfer)));
  const float L2 = lab2[0];
  float a2 = lab2[1];
  float b2 = lab2[2];
  const float C2 = std::sqrt(a2 * a2 + b2 * b2);
  if (C2 > 0.012f && L2 > 0.85f) {
    bool nearNeutral = false;
    const float cmax2 = Search(L2, a2, b2, 0.22f, nearNeutral);
    if (nearNeutral || (cmax2 > 1e-6f && C2 / cmax2 < 0.58f)) {
      const float e = C2 - 0.012f;
      const float lw = Smoothstep((L2 - 0.85f) / 0.109999955f);
      // At or below 22 % of the limit the neutral weight is exactly 1.
      const float nw = nearNeutral ? 1.0f : 1.0f - Smoothstep((C2 / cmax2 - 0.22f) / 0.35999998f);
      const float k = (e * e / (e + 0.006f)) * 0.72f * lw * nw / C2;
      if (k > 0.0f) {
        a2 *= 1.0f - k;
        b2 *= 1.0f - k;
        out = Encode3<M>(Mul(kXyzToRgb[g], OklabToXyz(L2, a2, b2)), transfer);
      }
    }
  }
  return out;
}

// --- The preview's chroma limit ------------------------------------------------

// The upper-face limit (the largest chroma with no linear sRGB channel above
// 1) per lightness step and quarter degree of hue; the lower face keeps its
// own table. The bisection's answer is the smaller of the two.
constexpr int kUpperLightnessSteps = 1024;
constexpr int kUpperHueSteps = 1440;
std::once_flag g_upper_once;
std::vector<float> g_upper;  // (kUpperLightnessSteps + 1) x kUpperHueSteps

float UpperFaceLimit(float L, float ca, float cb) {
  const Mat3& toRgb = kXyzToRgb[0];
  auto inside = [&](float c) {
    const std::array<float, 3> rgb = Mul(toRgb, OklabToXyz(L, ca * c, cb * c));
    return std::max(rgb[0], std::max(rgb[1], rgb[2])) <= 1.0f;
  };
  return inside(4.0f) ? 4.0f : BisectLastInside(4.0f, inside);
}

void BuildUpperTable() {
  g_upper.assign(static_cast<size_t>(kUpperLightnessSteps + 1) * kUpperHueSteps, 0.0f);
  const std::uint64_t work = static_cast<std::uint64_t>(g_upper.size()) * 32;
  ParallelRows(kUpperLightnessSteps + 1, RowBandCount(work), [](int first, int end) {
    for (int j = first; j < end; ++j) {
      const float L = static_cast<float>(j) / kUpperLightnessSteps;
      for (int i = 0; i < kUpperHueSteps; ++i) {
        const double h = i * 6.283185307179586 / kUpperHueSteps;
        g_upper[static_cast<size_t>(j) * kUpperHueSteps + i] =
            UpperFaceLimit(L, static_cast<float>(std::cos(h)), static_cast<float>(std::sin(h)));
      }
    }
  });
}

float TableMaxChromaSrgb(float L, float a, float b, float ratio, bool& settled) {
  settled = false;
  ChromaSearchStart start;
  if (!StartChromaSearch<ApproximateMath>(L, a, b, start)) {
    return 0.0f;
  }
  const float y = L * kUpperLightnessSteps;
  const int j = std::min(static_cast<int>(y), kUpperLightnessSteps - 1);
  const float t = y - static_cast<float>(j);
  const int i1 = (start.i + 1) % kUpperHueSteps;
  const float* r0 = g_upper.data() + static_cast<size_t>(j) * kUpperHueSteps;
  const float* r1 = r0 + kUpperHueSteps;
  const float u0 = r0[start.i] + start.f * (r0[i1] - r0[start.i]);
  const float u1 = r1[start.i] + start.f * (r1[i1] - r1[start.i]);
  const float limit = std::min(start.hi, u0 + t * (u1 - u0));
  settled = ratio > 0.0f && start.C <= ratio * 0.999f * limit;
  return limit;
}

}  // namespace

std::array<float, 3> DisplayGamutSafetyPixel(const std::array<float, 3>& rgb, int gamut, int transfer) {
  return SafetyPixel<SearchMaxChromaSrgb, LibraryMath>(rgb, gamut, transfer);
}

// Compiled for the baseline processor and for AVX2 with FMA, picked at load,
// with everything it calls inlined into each version.
__attribute__((flatten)) VELL_CLONES_FOR_AVX2 void ApplyDisplayGamutSafetyPreview(cv::Mat& rows,
                                                                                               int gamut,
                                                                                               int transfer) {
  PrepareDisplayGamutSafetyPreview();
  for (int y = 0; y < rows.rows; ++y) {
    float* p = rows.ptr<float>(y);
    for (int x = 0; x < rows.cols; ++x, p += 3) {
      const std::array<float, 3> out = SafetyPixel<TableMaxChromaSrgb, ApproximateMath>({p[0], p[1], p[2]}, gamut, transfer);
      p[0] = out[0];
      p[1] = out[1];
      p[2] = out[2];
    }
  }
}

void PrepareDisplayGamutSafetyPreview() {
  DisplaySafetyLowerTable();
  std::call_once(g_upper_once, BuildUpperTable);
}

bool ApplyDisplayGamutSafetyCpu(cv::Mat& image, int gamut, int transfer) {
  if (image.empty()) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  DisplaySafetyLowerTable();  // build the table before any worker needs it
  cv::Mat work = image.isContinuous() ? image : image.clone();
  float* data = work.ptr<float>();
  const std::int64_t n = static_cast<std::int64_t>(work.total());

  // One band per 262,144 pixels, at most eight per call.
  const int cols = work.cols;
  ParallelRows(work.rows, RowBandCount(static_cast<std::uint64_t>(n), kMostBandsPerCall), [&](int first, int end) {
    ConvertRange(data, static_cast<std::int64_t>(first) * cols, static_cast<std::int64_t>(end) * cols, gamut, transfer);
  });
  if (work.data != image.data) {
    work.copyTo(image);
  }
  return true;
}

bool ApplyDisplayGamutSafety(cv::Mat& image, int gamut, int transfer, ApplyBackend& backend) {
  if (!backend.IsGpu()) {
    return ApplyDisplayGamutSafetyCpu(image, gamut, transfer);
  }
  cv::Mat out;
  const bool ok = backend.DisplayOutputFloatGamutSafety(image, static_cast<std::uint32_t>(gamut),
                                                static_cast<std::uint32_t>(transfer), out);
  if (!ok || out.empty()) {
    throw std::runtime_error(color_reason::kGpuDisplayGamutSafetyFailed);
  }
  image = out;
  return true;
}

int DisplaySafetyAvailableExtraThreads() { return AvailableExtraThreads(); }

}  // namespace vell

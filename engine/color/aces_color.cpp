#include "engine/color/aces_color.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vell {
namespace {

constexpr float kPi = 3.14159265358979323846f;

const Matrix3f kAp1ToXyz = {0.6624541811f,  0.1340042065f, 0.1561876870f,  //
                            0.2722287168f,  0.6740817658f, 0.0536895174f,  //
                            -0.0055746495f, 0.0040607335f, 1.0103391003f};
const Matrix3f kXyzToAp1 = {1.6410233797f,  -0.3248032942f, -0.2364246952f,  //
                            -0.6636628587f, 1.6153315917f,  0.0167563477f,   //
                            0.0117218943f,  -0.0082844420f, 0.9883948585f};
const Matrix3f kBradford = {0.8951f, 0.2664f, -0.1614f,  //
                            -0.7502f, 1.7135f, 0.0367f,  //
                            0.0389f, -0.0685f, 1.0296f};
const Matrix3f kBradfordInverse = {0.9869929f, -0.1470543f, 0.1599627f,  //
                                   0.4323053f, 0.5183603f,  0.0492912f,  //
                                   -0.0085287f, 0.0400428f, 0.9684867f};
const Matrix3f kAp1ToLms = {0.63169414f,  0.34886166f, 0.019335207f,  //
                            0.27007025f,  0.63095146f, 0.099005267f,  //
                            0.098790288f, 0.18532152f, 0.71636784f};
const Matrix3f kLmsToAp1 = {2.0688026f,    -1.1751726f,  0.10657612f,   //
                            -0.87632853f,  2.1497607f,   -0.27345419f,  //
                            -0.058594249f, -0.39407322f, 1.4519753f};
const Matrix3f kOklabM2 = {0.21045426f,  0.79361778f,  -0.0040720468f,  //
                           1.9779985f,   -2.4285922f,  0.45059371f,     //
                           0.025904037f, 0.78277177f,  -0.80867577f};
const Matrix3f kOklabM2Inverse = {1.0f, 0.39633778f,   0.21580376f,    //
                                  1.0f, -0.10556135f,  -0.063854173f,  //
                                  1.0f, -0.089484178f, -1.2914855f};
const Matrix3f kAp1ToXyzD65 = {0.6522375396f,  0.1282360863f, 0.1699823033f,  //
                               0.2676721991f,  0.6743400290f, 0.0579877993f,  //
                               -0.0053818383f, 0.0013690266f, 1.0930705110f};
const Matrix3f kXyzToAp1D65 = {1.6605852754f,  -0.3152954219f, -0.2415094173f,  //
                               -0.6599260511f, 1.6083913235f,  0.0172986799f,   //
                               0.0090025828f,  -0.0035668326f, 0.9136433038f};

// Robertson (1968), reciprocal megakelvin 0..100 by 10, then 125..600 by 25.
const std::array<RobertsonRow, 31> kRobertson = {{
    {0.0f, 0.18006f, 0.26352f, -0.24341f},   {10.0f, 0.18066f, 0.26589f, -0.25479f},
    {20.0f, 0.18133f, 0.26846f, -0.26876f},  {30.0f, 0.18208f, 0.27119f, -0.28539f},
    {40.0f, 0.18293f, 0.27407f, -0.30470f},  {50.0f, 0.18388f, 0.27709f, -0.32675f},
    {60.0f, 0.18494f, 0.28021f, -0.35156f},  {70.0f, 0.18611f, 0.28342f, -0.37915f},
    {80.0f, 0.18740f, 0.28668f, -0.40955f},  {90.0f, 0.18880f, 0.28997f, -0.44278f},
    {100.0f, 0.19032f, 0.29326f, -0.47888f}, {125.0f, 0.19462f, 0.30141f, -0.58204f},
    {150.0f, 0.19962f, 0.30921f, -0.70471f}, {175.0f, 0.20525f, 0.31647f, -0.84901f},
    {200.0f, 0.21142f, 0.32312f, -1.0182f},  {225.0f, 0.21807f, 0.32909f, -1.2168f},
    {250.0f, 0.22511f, 0.33439f, -1.4512f},  {275.0f, 0.23247f, 0.33904f, -1.7298f},
    {300.0f, 0.24010f, 0.34308f, -2.0637f},  {325.0f, 0.24792f, 0.34655f, -2.4681f},
    {350.0f, 0.25591f, 0.34951f, -2.9641f},  {375.0f, 0.26400f, 0.35200f, -3.5814f},
    {400.0f, 0.27218f, 0.35407f, -4.3633f},  {425.0f, 0.28039f, 0.35577f, -5.3762f},
    {450.0f, 0.28863f, 0.35714f, -6.7262f},  {475.0f, 0.29685f, 0.35823f, -8.5955f},
    {500.0f, 0.30505f, 0.35907f, -11.324f},  {525.0f, 0.31320f, 0.35968f, -15.628f},
    {550.0f, 0.32129f, 0.36011f, -23.325f},  {575.0f, 0.32931f, 0.36038f, -40.770f},
    {600.0f, 0.33724f, 0.36051f, -116.45f},
}};

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x^p as exp(p * ln x), the form the tone curve pieces use.
inline float PowExp(float x, float p) { return std::exp(p * std::log(x)); }

Matrix3f Multiply(const Matrix3f& a, const Matrix3f& b) {
  Matrix3f out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i * 3 + j] = a[i * 3 + 0] * b[0 * 3 + j] + a[i * 3 + 1] * b[1 * 3 + j] + a[i * 3 + 2] * b[2 * 3 + j];
    }
  }
  return out;
}

inline void Apply(const Matrix3f& m, float a, float b, float c, float& o0, float& o1, float& o2) {
  o0 = m[0] * a + m[1] * b + m[2] * c;
  o1 = m[3] * a + m[4] * b + m[5] * c;
  o2 = m[6] * a + m[7] * b + m[8] * c;
}

// --- Tone curve pieces --------------------------------------------------

float rt_clower2(float x, float m, float sr) {
  const float x1 = sr / 1.5f + 0.00001f;
  if (x > x1 || sr < 0.001f) {
    return 1.0f - (1.0f - x) * m;
  }
  const float y1 = 1.0f - (1.0f - x1) * m;
  const float q = 1.0f - x / x1;
  return y1 + m * (x - x1) - (1.0f - m) * q * q * q * q;
}

float rt_basel(float x, float m1, float m2) {
  if (x <= 0.0f) {
    return 0.0f;
  }
  const float denom = std::max(1.0f - m2, 1e-6f);
  const float k = std::sqrt(std::max((m1 - 1.0f) * (m1 - m2) * 0.5f, 0.0f)) / denom;
  const float l = (m1 - m2) / denom + k;
  return m2 * x + (1.0f - m2) * (2.0f - PowExp(x, k)) * PowExp(x, l);
}

float rt_baseu(float x, float m1, float m2) { return 1.0f - rt_basel(1.0f - x, m1, m2); }

float rt_cupper(float x, float m, float hr) {
  if (hr > 1.0f) {
    return rt_baseu(x, m, 2.0f * (hr - 1.0f) / std::max(m, 1e-6f));
  }
  const float x1 = (1.0f - hr) / std::max(m, 1e-6f);
  const float x2 = x1 + hr;
  if (x >= x2) {
    return 1.0f;
  }
  if (x < x1) {
    return x * m;
  }
  return 1.0f - hr + hr * rt_baseu((x - x1) / std::max(hr, 1e-6f), m, 0.0f);
}

float rt_clower(float x, float m, float sr) { return 1.0f - rt_cupper(1.0f - x, m, sr); }

// --- dt UCS -----------------------------------------------------------------

constexpr float kUcsLw = 0.9880506f;

// Steps 2 to 5 of the saturation: chromaticity to the (up, vp) plane.
// Returns false when the denominator guard fails (the table build skips the
// guard).
inline bool XyToUcsPlane(float x, float y, bool guard, float& up, float& vp) {
  const float d = 0.31870729f * x + 2.1674368f * y + 0.29132056f;
  if (guard && !(d > 1e-7f)) {
    return false;
  }
  const float u = (-0.78394103f * x + 0.277513f * y + 0.15383658f) / d;
  const float v = (0.74527353f * x - 0.20537587f * y - 0.16547838f) / d;
  const float us = 1.3965622f * u / (std::fabs(u) + 1.4921736f);
  const float vs = 1.4513954f * v / (std::fabs(v) + 1.5248864f);
  up = -1.1249839f * us - 0.9804837f * vs;
  vp = 1.8632332f * us + 1.9718531f * vs;
  return true;
}

inline int HueBin(float h) {
  const long n = std::lround(h * (180.0f / kPi));
  return static_cast<int>(((n + 180) % 360 + 360) % 360);
}

std::once_flag g_hue_once;
std::array<float, 360> g_hue_table{};

}  // namespace

const Matrix3f& Ap1ToXyzMatrix() { return kAp1ToXyz; }
const Matrix3f& XyzToAp1Matrix() { return kXyzToAp1; }
const Matrix3f& BradfordMatrix() { return kBradford; }
const Matrix3f& BradfordInverseMatrix() { return kBradfordInverse; }
const Matrix3f& Ap1ToXyzD65Matrix() { return kAp1ToXyzD65; }
const Matrix3f& XyzToAp1D65Matrix() { return kXyzToAp1D65; }
const Matrix3f& Ap1ToOklabLmsMatrix() { return kAp1ToLms; }
const Matrix3f& OklabLmsToAp1Matrix() { return kLmsToAp1; }
const Matrix3f& OklabM2Matrix() { return kOklabM2; }
const Matrix3f& OklabM2InverseMatrix() { return kOklabM2Inverse; }
const std::array<RobertsonRow, 31>& RobertsonTable() { return kRobertson; }

// --- ACEScct ----------------------------------------------------------------

float acescct_encode(float x) {
  if (x <= 0.0078125f) {
    return 10.540237f * x + 0.072905533f;
  }
  return (std::log2(x) + 9.72f) / 17.52f;
}

float acescct_decode(float v) {
  if (v <= 0.155251145f) {
    return (v - 0.072905533f) / 10.540237f;
  }
  return std::exp2(17.52f * v - 9.72f);
}

// --- Tone -------------------------------------------------------------------

float rt_simplebasecurve(float x, float b, float sr) {
  x = Clamp(x, 0.0f, 1.0f);
  if (std::fabs(b) < 1e-7f) {
    return x;
  }
  if (b < 0.0f) {
    const float m = 0.5f;
    const float slope = 1.0f + b;
    const float y = -b + m * slope;
    if (x > m) {
      return y + (x - m) * slope;
    }
    return y * rt_clower2(x / m, slope * m / y, 2.0f - sr);
  }
  const float slope = 1.0f / std::max(1.0f - b, 1e-6f);
  const float m = b + (1.0f - b) * 0.25f;
  const float y = (m - b) * slope;
  if (x <= m) {
    return rt_clower(x / m, slope * m / std::max(y, 1e-6f), sr) * y;
  }
  return y + (x - m) * slope;
}

float rt_highlight_curve(float x, float h) {
  if (h >= 0.0f) {
    const float t = Clamp((x - 0.45f) / 0.45f, 0.0f, 1.0f);
    const float w = t * t * (3.0f - 2.0f * t);
    return Clamp(x + h * 0.35f * w * (1.0f - x), 0.0f, 1.0f);
  }
  const float comp = -5.0f * h;
  if (comp <= 0.0f || x <= 0.1f) {
    return x;
  }
  const float rr = (x - 0.1f) * comp / 0.9f;
  if (rr <= 1e-6f) {
    return x;
  }
  return x * std::log(1.0f + rr) / rr;
}

void rt_linear_tone(const ToneBlock& tone, float& r, float& g, float& b) {
  const float Y = kAp1LumaR * r + kAp1LumaG * g + kAp1LumaB * b;
  const float sh = Clamp(tone.shadow, -1.0f, 1.0f);
  const float b0 = Clamp(tone.black - 0.20f * sh, -0.25f, 0.50f);
  const float sr = Clamp(0.015f * (50.0f - 50.0f * sh), 0.0f, 1.5f);
  float y2 = rt_simplebasecurve(Clamp(Y, 0.0f, 1.0f), b0, sr);
  y2 = y2 / std::max(tone.slope, 1e-6f);
  y2 = rt_highlight_curve(y2, Clamp(tone.highlight, -1.0f, 1.0f));
  y2 = Clamp(y2, 0.0f, 1.0f);
  const float s = Y > 1e-6f ? y2 / Y : 0.0f;
  r = Clamp(r * s, 0.0f, 1.0f);
  g = Clamp(g * s, 0.0f, 1.0f);
  b = Clamp(b * s, 0.0f, 1.0f);
}

void ApplyContrastAndTone(const ToneBlock& tone, float& r, float& g, float& b) {
  if (tone.tone_enabled != 1) {
    return;
  }
  const float cf = tone.contrast_factor;
  if (std::fabs(cf - 1.0f) >= 1e-6f) {
    auto contrast = [cf](float x) { return acescct_decode(0.433f + (acescct_encode(x) - 0.433f) * cf); };
    r = contrast(r);
    g = contrast(g);
    b = contrast(b);
  }
  if (tone.slope != 1.0f || tone.black != 0.0f || tone.shadow != 0.0f || tone.highlight != 0.0f) {
    rt_linear_tone(tone, r, g, b);
  }
}

// --- White balance ------------------------------------------------------------

Chromaticity CctTintToXy(float temperatureK, float tint) {
  const float mired = 1.0e6f / temperatureK;
  int c = 30;
  if (!(mired > 575.0f)) {
    for (int i = 1; i <= 29; ++i) {
      if (kRobertson[i].mired >= mired) {
        c = i;
        break;
      }
    }
  }
  const RobertsonRow& lo = kRobertson[c - 1];
  const RobertsonRow& hi = kRobertson[c];
  const float denom = hi.mired - lo.mired;
  float h = denom > 1e-9f ? (hi.mired - mired) / denom : 0.0f;
  h = Clamp(h, 0.0f, 1.0f);
  float u = h * lo.u + (1.0f - h) * hi.u;
  float v = h * lo.v + (1.0f - h) * hi.v;
  const float n0 = std::sqrt(1.0f + lo.t * lo.t);
  const float n1 = std::sqrt(1.0f + hi.t * hi.t);
  float du = h * (1.0f / n0) + (1.0f - h) * (1.0f / n1);
  float dv = h * (lo.t / n0) + (1.0f - h) * (hi.t / n1);
  const float len = std::sqrt(du * du + dv * dv);
  if (len > 1e-9f) {
    du /= len;
    dv /= len;
  }
  const float shift = tint / 3000.0f;
  u -= shift * du;
  v -= shift * dv;
  const float den = 2.0f * u - 8.0f * v + 4.0f;
  return {3.0f * u / den, 2.0f * v / den};
}

Matrix3f BuildWhiteBalanceMatrix(float referenceK, float temperatureK, float tint) {
  const Chromaticity ref = CctTintToXy(referenceK, 0.0f);
  const Chromaticity tgt = CctTintToXy(temperatureK, tint);
  auto cone = [](Chromaticity w, float out[3]) {
    const float yy = std::max(w.y, 1e-6f);
    const float X = w.x / yy;
    const float Z = (1.0f - w.x - w.y) / yy;
    Apply(kBradford, X, 1.0f, Z, out[0], out[1], out[2]);
  };
  float cr[3];
  float ct[3];
  cone(ref, cr);
  cone(tgt, ct);
  Matrix3f diag{};
  diag[0] = ct[0] / cr[0];
  diag[4] = ct[1] / cr[1];
  diag[8] = ct[2] / cr[2];
  return Multiply(Multiply(Multiply(Multiply(kXyzToAp1, kBradfordInverse), diag), kBradford), kAp1ToXyz);
}

// --- Gamut compression ----------------------------------------------------------

void ApplyReferenceGamutCompression(float& r, float& g, float& b) {
  const float A = std::max(r, std::max(g, b));
  const float absA = std::fabs(A);
  if (absA <= 1e-6f) {
    return;
  }
  static constexpr float kThr[3] = {0.815f, 0.803f, 0.88f};
  static constexpr float kScale[3] = {0.32730192f, 0.28593805f, 0.14682145f};
  float* ch[3] = {&r, &g, &b};
  for (int i = 0; i < 3; ++i) {
    const float d = (A - *ch[i]) / absA;
    if (d >= kThr[i]) {
      const float s = kScale[i];
      const float u = (d - kThr[i]) / s;
      const float dc = kThr[i] + s * u / std::pow(1.0f + std::pow(u, 1.2f), 0.8333333f);
      *ch[i] = A - dc * absA;
    }
  }
}

// --- Matrices and OKLab -----------------------------------------------------------

void MultiplyMatrix3(const Matrix3f& m, float& a, float& b, float& c, int mode) {
  const float ia = a;
  const float ib = b;
  const float ic = c;
  if (mode == 1) {
    a = m[0] * ia + m[1] * ib + m[2] * ic;
    b = m[3] * ia + m[4] * ib + m[5] * ic;
    c = m[6] * ia + m[7] * ib + m[8] * ic;
    return;
  }
  a = std::fma(m[2], ic, std::fma(m[0], ia, m[1] * ib));
  b = std::fma(m[5], ic, std::fma(m[3], ia, m[4] * ib));
  c = std::fma(m[8], ic, std::fma(m[6], ia, m[7] * ib));
}

void Ap1ToOklab(const float rgb[3], float lab[3], int mode) {
  float l = rgb[0];
  float m = rgb[1];
  float s = rgb[2];
  MultiplyMatrix3(kAp1ToLms, l, m, s, mode);
  if (mode == 1) {
    l = static_cast<float>(std::cbrt(static_cast<double>(l)));
    m = static_cast<float>(std::cbrt(static_cast<double>(m)));
    s = static_cast<float>(std::cbrt(static_cast<double>(s)));
  } else {
    l = std::cbrt(l);
    m = std::cbrt(m);
    s = std::cbrt(s);
  }
  MultiplyMatrix3(kOklabM2, l, m, s, mode);
  lab[0] = l;
  lab[1] = m;
  lab[2] = s;
}

void OklabToAp1(const float lab[3], float rgb[3], int mode) {
  float l = lab[0];
  float m = lab[1];
  float s = lab[2];
  MultiplyMatrix3(kOklabM2Inverse, l, m, s, mode);
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  MultiplyMatrix3(kLmsToAp1, l, m, s, mode);
  rgb[0] = l;
  rgb[1] = m;
  rgb[2] = s;
}

// --- UCS saturation ----------------------------------------------------------

void ApplyUcsSaturation(float& r, float& g, float& b, float sat_factor) {
  if (sat_factor == 1.0f) {
    return;
  }
  float X;
  float Y;
  float Z;
  Apply(kAp1ToXyzD65, r, g, b, X, Y, Z);
  const float S = X + Y + Z;
  if (!(Y > 1e-7f && S > 1e-7f)) {
    return;
  }
  float up;
  float vp;
  if (!XyToUcsPlane(X / S, Y / S, true, up, vp)) {
    return;
  }
  const float h = std::atan2(vp, up);

  const float Yp = std::pow(Y, 0.63165134f);
  const float L = 2.0988839f * Yp / (Yp + 1.1242677f);
  const float J = L / kUcsLw;
  if (!std::isfinite(J)) {
    return;
  }
  float C = 15.932994f * std::pow(L, 0.6523998f) * std::pow(up * up + vp * vp, 0.6007557f) / kUcsLw;
  if (!std::isfinite(C) || !std::isfinite(h)) {
    return;
  }
  C = std::max(C, 0.0f);
  if (C < 0.002f) {
    return;
  }

  const float B = J * (std::pow(C, 1.3365422f) + 1.0f);
  const float W = std::sqrt(C * C + B * B);
  if (!(W > 1e-7f)) {
    return;
  }
  const float co = B / W;
  const float si = C / W;
  const float delta = (Clamp(sat_factor, 0.0f, 2.0f) - 1.0f) * C;
  float Cn = std::max(co * delta + si * W, 0.0f);
  const float Bn = -si * delta + co * W;
  if (!(Bn > 1e-7f)) {
    return;
  }
  float Jn = Bn / (std::pow(Cn, 1.3365422f) + 1.0f);
  float Ln = std::max(Jn, 0.0f) * kUcsLw;

  const std::array<float, 360>& table = HueTable();
  const int k = HueBin(h);
  const float Cmax = 15.932994f * std::pow(Ln, 0.6523998f) * std::pow(table[k], 1.2015114f) / kUcsLw;
  const float Bmax = Jn * (std::pow(Cmax, 1.3365422f) + 1.0f);
  if (Bmax > 1e-7f) {
    Cn = std::min(Cn, Bn * Cmax / Bmax);
    Jn = Bn / (std::pow(Cn, 1.3365422f) + 1.0f);
  }
  Ln = std::max(Jn, 0.0f) * kUcsLw;
  if (!(Ln > 1e-7f)) {
    return;
  }

  const float m = std::pow(std::max(Cn, 0.0f) * kUcsLw / (15.932994f * std::pow(Ln, 0.6523998f)), 0.83228505f);
  const float up2 = m * std::cos(h);
  const float vp2 = m * std::sin(h);
  const float us = -5.0375223f * up2 - 2.5048563f * vp2;
  const float vs = 4.7600293f * up2 + 2.874013f * vp2;
  const float u = -1.4921736f * us / (std::fabs(us) - 1.3965622f);
  const float v = -1.5248864f * vs / (std::fabs(vs) - 1.4513954f);

  const float dd = 0.94025475f * u + v - 0.025632598f;
  if (std::fabs(dd) < 1e-7f) {
    return;
  }
  const float xn = (0.16717148f * u + 0.1412998f * v - 0.008015313f) / dd;
  const float Yn = Ln >= 2.0988839f ? 0.0f : std::pow(1.1242677f * Ln / (2.0988839f - Ln), 1.5831518f);
  if (xn < 0.0f) {
    return;
  }
  const float yn = (-0.15095909f * u - 0.15518506f * v - 0.008433124f) / dd;
  if (yn < 0.0f || Yn < 0.0f) {
    return;
  }
  const float Xn = xn * Yn / std::max(yn, 1e-7f);
  const float Zn = (1.0f - xn - yn) * Yn / std::max(yn, 1e-7f);
  if (!std::isfinite(Yn) || !std::isfinite(Xn) || !std::isfinite(Zn)) {
    return;
  }
  Apply(kXyzToAp1D65, Xn, Yn, Zn, r, g, b);
  ApplyReferenceGamutCompression(r, g, b);
}

void BuildUcsHueChromaTable(std::array<float, 360>& table) {
  table.fill(0.0f);
  struct Edge {
    float x0, y0, dx, dy;
  };
  static constexpr Edge kEdges[3] = {
      {0.71319586f, 0.29268897f, -0.55368733f, 0.5460997f},
      {0.15950851f, 0.8387887f, -0.03083548f, -0.79489315f},
      {0.12867303f, 0.043895546f, 0.58452284f, 0.24879342f},
  };
  for (const Edge& e : kEdges) {
    for (int i = 0; i <= 18000; ++i) {
      const float t = static_cast<float>(i) / 18000.0f;
      float up;
      float vp;
      XyToUcsPlane(e.x0 + t * e.dx, e.y0 + t * e.dy, false, up, vp);
      const int k = HueBin(std::atan2(vp, up));
      table[k] = std::max(table[k], std::sqrt(up * up + vp * vp));
    }
  }
  for (int k = 0; k < 360; ++k) {
    if (table[k] > 0.0f) {
      continue;
    }
    for (int j = 1; j < 360; ++j) {
      const float a = table[((k - j) % 360 + 360) % 360];
      const float c = table[(k + j) % 360];
      if (a > 0.0f || c > 0.0f) {
        table[k] = std::max(a, c);
        break;
      }
    }
  }
}

const std::array<float, 360>& HueTable() {
  std::call_once(g_hue_once, [] { BuildUcsHueChromaTable(g_hue_table); });
  return g_hue_table;
}

}  // namespace vell

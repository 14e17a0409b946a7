// Scalar approximations of the transcendental functions the colour formulas
// use, for the preview road of the display chain (the gamut safety, the
// table axes): a few multiplies and adds each instead of a library call,
// within a few parts in a million of the library. The exact road never uses
// them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vell::fastmath {

// log2 of a positive normal float within 5e-6 absolute: the exponent, and
// the mantissa m in [1, 2) through the series of 2 atanh((m - 1) / (m + 1)).
inline float Log2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127;
  bits = (bits & 0x007fffffu) | 0x3f800000u;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float t = (m - 1.0f) / (m + 1.0f);
  const float t2 = t * t;
  const float series = t * (2.8853900f + t2 * (0.9617967f + t2 * (0.5770780f + t2 * (0.4121985f + t2 * 0.3205988f))));
  return static_cast<float>(exponent) + series;
}

// 2^x within 2e-7 relative: the Taylor series of the fraction in -0.5..0.5
// times the power of two. Below -126 the answer is 0 (NaN stays NaN);
// from 127 up the library answers.
inline float Exp2(float x) {
  if (!(x > -126.0f)) return x != x ? x : 0.0f;
  if (!(x < 127.0f)) return std::exp2(x);
  // The nearest integer, through a positive value that truncation floors.
  const int whole = static_cast<int>(x + 128.5f) - 128;
  const float f = x - static_cast<float>(whole);
  const float p =
      1.0f +
      f * (0.69314718f + f * (0.24022651f + f * (0.05550411f + f * (0.00961813f + f * (0.00133336f + f * 0.00015404f)))));
  const std::uint32_t bits = static_cast<std::uint32_t>(whole + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// x^p for x > 0 within about 4e-6 |p| relative (plus 2e-7); 0, negatives,
// subnormals, infinities and NaN take std::pow.
inline float Pow(float x, float p) {
  if (x >= 1.17549435e-38f && x < 3.0e38f) return Exp2(p * Log2(x));
  return std::pow(x, p);
}

inline float Exp(float x) { return Exp2(x * 1.44269504f); }

// The real cube root within 4e-6 relative, of any sign.
inline float Cbrt(float x) {
  const float a = std::fabs(x);
  if (!(a >= 1.17549435e-38f && a < 3.0e38f)) return std::cbrt(x);
  return std::copysign(Exp2(Log2(a) * (1.0f / 3.0f)), x);
}

// atan2 within 2e-6 radians: a minimax polynomial of the smaller ratio over
// the larger, moved to its octant. atan2(0, 0) is 0.
inline float Atan2(float y, float x) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  const float hi = ax > ay ? ax : ay;
  if (!(hi > 0.0f) || !(hi < 3.0e38f)) return std::atan2(y, x);
  const float z = (ax > ay ? ay : ax) / hi;
  const float z2 = z * z;
  float a = z * (0.99997726f +
                 z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f + z2 * -0.01172120f)))));
  if (ay > ax) a = 1.57079633f - a;
  if (x < 0.0f) a = 3.14159265f - a;
  return y < 0.0f ? -a : a;
}

}  // namespace vell::fastmath

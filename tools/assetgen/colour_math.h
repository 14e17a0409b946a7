// Small colour helpers for authoring the embedded looks: 3x3 matrices from
// primaries, Bradford adaptation and the transfer functions the looks use.
#pragma once

#include <array>
#include <cmath>

namespace assetgen {

using Vec3 = std::array<double, 3>;

struct Mat3 {
  double m[3][3];
  Vec3 operator*(const Vec3& v) const {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
  }
  Mat3 operator*(const Mat3& o) const {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
    return r;
  }
};

inline Mat3 Inverse(const Mat3& a) {
  const auto& m = a.m;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 r{};
  r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

inline constexpr Chromaticities kRec709{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
inline constexpr Chromaticities kP3D65{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
inline constexpr Chromaticities kAp0{0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.0770, 0.32168, 0.33767};
inline constexpr Chromaticities kAp1{0.713, 0.293, 0.165, 0.830, 0.128, 0.044, 0.32168, 0.33767};
inline constexpr Chromaticities kArriWideGamut3{0.6840, 0.3130, 0.2210, 0.8480, 0.0861, -0.1020,
                                                0.3127, 0.3290};

inline Vec3 WhiteXyz(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// RGB to XYZ of a set of primaries, white mapping to Y = 1.
inline Mat3 RgbToXyz(const Chromaticities& c) {
  auto col = [](double x, double y) { return Vec3{x / y, 1.0, (1.0 - x - y) / y}; };
  const Vec3 r = col(c.rx, c.ry), g = col(c.gx, c.gy), b = col(c.bx, c.by);
  Mat3 p{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  const Vec3 s = Inverse(p) * WhiteXyz(c.wx, c.wy);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.m[i][j] *= s[j];
  return p;
}

// Bradford chromatic adaptation between two white points (xy).
inline Mat3 Bradford(double srcX, double srcY, double dstX, double dstY) {
  const Mat3 b{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec3 s = b * WhiteXyz(srcX, srcY);
  const Vec3 d = b * WhiteXyz(dstX, dstY);
  const Mat3 scale{{{d[0] / s[0], 0, 0}, {0, d[1] / s[1], 0}, {0, 0, d[2] / s[2]}}};
  return Inverse(b) * scale * b;
}

// Linear RGB of `from` to linear RGB of `to`, adapting white with Bradford.
inline Mat3 RgbToRgb(const Chromaticities& from, const Chromaticities& to) {
  return Inverse(RgbToXyz(to)) * Bradford(from.wx, from.wy, to.wx, to.wy) * RgbToXyz(from);
}

inline double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// IEC 61966-2-1 encoding of a display-linear value.
inline double SrgbEncode(double v) {
  v = Clamp01(v);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
inline double SrgbDecode(double v) {
  v = Clamp01(v);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
// Pure 2.4 power encoding of a BT.1886 display.
inline double Bt1886Encode(double v) { return std::pow(Clamp01(v), 1.0 / 2.4); }

}  // namespace assetgen

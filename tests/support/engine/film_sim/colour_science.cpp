#include "tests/support/engine/film_sim/colour_science.h"

#include <cmath>

namespace vell::testing::film_sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Degrees(double radians) { return radians * 180.0 / kPi; }
double Radians(double degrees) { return degrees * kPi / 180.0; }

// RGB -> XYZ of primaries and white given as chromaticities.
Mat3 RgbToXyz(const std::array<double, 2>& r, const std::array<double, 2>& g, const std::array<double, 2>& b,
              const Vec3& white) {
  const Mat3 primaries{r[0] / r[1], g[0] / g[1], b[0] / b[1], 1.0, 1.0, 1.0,
                       (1.0 - r[0] - r[1]) / r[1], (1.0 - g[0] - g[1]) / g[1], (1.0 - b[0] - b[1]) / b[1]};
  Mat3 inverse{};
  Invert(primaries, &inverse);
  const Vec3 s = Multiply(inverse, white);
  Mat3 m = primaries;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m[row * 3 + col] *= s[col];
  }
  return m;
}

double LabF(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3.0 * kDelta * kDelta) + 4.0 / 29.0;
}

}  // namespace

Vec3 Multiply(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    }
  }
  return r;
}

bool Invert(const Mat3& m, Mat3* inverse) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!std::isfinite(det) || std::abs(det) < 1e-300) return false;
  const double d = 1.0 / det;
  *inverse = {c00 * d, (m[2] * m[7] - m[1] * m[8]) * d, (m[1] * m[5] - m[2] * m[4]) * d,
              c01 * d, (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
              c02 * d, (m[1] * m[6] - m[0] * m[7]) * d, (m[0] * m[4] - m[1] * m[3]) * d};
  return true;
}

Vec3 WhiteFromChromaticity(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }
Vec3 D50White() { return WhiteFromChromaticity(0.3457, 0.3585); }
Vec3 AcesWhite() { return WhiteFromChromaticity(0.32168, 0.33767); }

Mat3 BradfordAdaptation(const Vec3& sourceWhite, const Vec3& destinationWhite) {
  const Mat3 bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  Mat3 bradfordInverse{};
  Invert(bradford, &bradfordInverse);
  const Vec3 s = Multiply(bradford, sourceWhite);
  const Vec3 d = Multiply(bradford, destinationWhite);
  const Mat3 scale{d[0] / s[0], 0.0, 0.0, 0.0, d[1] / s[1], 0.0, 0.0, 0.0, d[2] / s[2]};
  return Multiply(bradfordInverse, Multiply(scale, bradford));
}

Mat3 AcesCgToXyz() { return RgbToXyz({0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}, AcesWhite()); }

Mat3 XyzToAcesCg() {
  Mat3 inverse{};
  Invert(AcesCgToXyz(), &inverse);
  return inverse;
}

Vec3 XyzToLab(const Vec3& xyz, const Vec3& white) {
  const double fx = LabF(xyz[0] / white[0]);
  const double fy = LabF(xyz[1] / white[1]);
  const double fz = LabF(xyz[2] / white[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double Chroma(const Vec3& lab) { return std::hypot(lab[1], lab[2]); }

Vec3 AcesCgToLabD50(const Vec3& acesCg) {
  static const Mat3 toD50 = Multiply(BradfordAdaptation(AcesWhite(), D50White()), AcesCgToXyz());
  return XyzToLab(Multiply(toD50, acesCg), D50White());
}

double AcesCgLuminance(const Vec3& acesCg) {
  static const Mat3 toXyz = AcesCgToXyz();
  return toXyz[3] * acesCg[0] + toXyz[4] * acesCg[1] + toXyz[5] * acesCg[2];
}

double DeltaE2000(const Vec3& lab1, const Vec3& lab2) {
  const double c1 = std::hypot(lab1[1], lab1[2]);
  const double c2 = std::hypot(lab2[1], lab2[2]);
  const double cMean = 0.5 * (c1 + c2);
  const double c7 = std::pow(cMean, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * lab1[1];
  const double a2 = (1.0 + g) * lab2[1];
  const double cp1 = std::hypot(a1, lab1[2]);
  const double cp2 = std::hypot(a2, lab2[2]);
  auto hue = [](double b, double a) {
    if (a == 0.0 && b == 0.0) return 0.0;
    double h = Degrees(std::atan2(b, a));
    return h < 0.0 ? h + 360.0 : h;
  };
  const double h1 = hue(lab1[2], a1);
  const double h2 = hue(lab2[2], a2);

  const double dL = lab2[0] - lab1[0];
  const double dC = cp2 - cp1;
  double dh = 0.0;
  if (cp1 * cp2 != 0.0) {
    dh = h2 - h1;
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
  }
  const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(Radians(dh / 2.0));

  const double lMean = 0.5 * (lab1[0] + lab2[0]);
  const double cpMean = 0.5 * (cp1 + cp2);
  double hMean = h1 + h2;
  if (cp1 * cp2 != 0.0) {
    if (std::abs(h1 - h2) <= 180.0) {
      hMean = 0.5 * (h1 + h2);
    } else if (h1 + h2 < 360.0) {
      hMean = 0.5 * (h1 + h2 + 360.0);
    } else {
      hMean = 0.5 * (h1 + h2 - 360.0);
    }
  }
  const double t = 1.0 - 0.17 * std::cos(Radians(hMean - 30.0)) + 0.24 * std::cos(Radians(2.0 * hMean)) +
                   0.32 * std::cos(Radians(3.0 * hMean + 6.0)) - 0.20 * std::cos(Radians(4.0 * hMean - 63.0));
  const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
  const double cp7 = std::pow(cpMean, 7.0);
  const double rc = 2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0)));
  const double l50 = (lMean - 50.0) * (lMean - 50.0);
  const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double sc = 1.0 + 0.045 * cpMean;
  const double sh = 1.0 + 0.015 * cpMean * t;
  const double rt = -std::sin(Radians(2.0 * dTheta)) * rc;
  const double tl = dL / sl, tc = dC / sc, th = dH / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

}  // namespace vell::testing::film_sim

#include "tests/support/engine/film_sim/capture_rig.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vell::testing::film_sim {

CaptureRig DefaultCaptureRig() {
  CaptureRig rig;
  rig.light = Gaussian(452.0, 11.0, 1.0) + Gaussian(570.0, 52.0, 0.62) + Gaussian(630.0, 30.0, 0.12);
  rig.camera[0] = Gaussian(602.0, 34.0) + Gaussian(450.0, 25.0, 0.04);
  rig.camera[1] = Gaussian(535.0, 38.0, 0.95);
  rig.camera[2] = Gaussian(462.0, 27.0, 0.90) + Gaussian(540.0, 25.0, 0.03);
  return rig;
}

std::array<Spectrum, 3> CameraSignalWeights(const CaptureRig& rig) {
  std::array<double, 3> bare{};
  for (int k = 0; k < 3; ++k) bare[k] = Integrate(rig.light, rig.camera[k]);
  const double scale = rig.lightLevel / *std::max_element(bare.begin(), bare.end());
  std::array<Spectrum, 3> w{};
  for (int k = 0; k < 3; ++k) w[k] = (scale * kBandWidth) * (rig.light * rig.camera[k]);
  return w;
}

Vec3 CameraSignal(const CaptureRig& rig, const Spectrum& filmDensity) {
  const auto w = CameraSignalWeights(rig);
  Vec3 s{0.0, 0.0, 0.0};
  for (int b = 0; b < kBands; ++b) {
    const double t = std::pow(10.0, -filmDensity[b]);
    for (int k = 0; k < 3; ++k) s[k] += w[k][b] * t;
  }
  return s;
}

Mat3 FittedColorMatrix(const CaptureRig& rig) {
  const Spectrum d65 = Planckian(6504.0);
  // Training reflectances: flat, the broad bands and narrower bumps.
  std::vector<Spectrum> training{Constant(1.0)};
  for (double c = 420.0; c <= 680.0; c += 20.0) training.push_back(Constant(0.05) + Gaussian(c, 30.0, 0.8));
  for (double e = 460.0; e <= 640.0; e += 30.0) {
    training.push_back(Step(e, 15.0, 0.05, 0.9));
    training.push_back(Step(e, 15.0, 0.9, 0.05));
  }
  // Solve camera = M xyz in least squares, row by row: (X^T X) m = X^T c.
  double xtx[9] = {};
  double xtc[3][3] = {};
  const double norm = Integrate(d65, Observer()[1]);
  for (const Spectrum& r : training) {
    const Vec3 xyz = ReflectanceXyz(r, d65);
    Vec3 cam{};
    for (int k = 0; k < 3; ++k) cam[k] = Integrate(d65 * r, rig.camera[k]) / norm;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) xtx[i * 3 + j] += xyz[i] * xyz[j];
      for (int k = 0; k < 3; ++k) xtc[k][i] += xyz[i] * cam[k];
    }
  }
  Mat3 a{}, inverse{};
  std::copy(std::begin(xtx), std::end(xtx), a.begin());
  Invert(a, &inverse);
  Mat3 m{};
  for (int k = 0; k < 3; ++k) {
    const Vec3 row = Multiply(inverse, Vec3{xtc[k][0], xtc[k][1], xtc[k][2]});
    for (int i = 0; i < 3; ++i) m[k * 3 + i] = row[i];
  }
  const Vec3 white = Multiply(m, ReflectanceXyz(Constant(1.0), d65));
  const double top = std::max({white[0], white[1], white[2]});
  for (double& v : m) v /= top;
  return m;
}

Vec3 LightNeutral(const CaptureRig& rig) {
  Vec3 n{};
  for (int k = 0; k < 3; ++k) n[k] = Integrate(rig.light, rig.camera[k]);
  const double g = n[1];
  for (double& v : n) v /= g;
  return n;
}

}  // namespace vell::testing::film_sim

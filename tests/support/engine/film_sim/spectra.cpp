#include "tests/support/engine/film_sim/spectra.h"

#include <algorithm>
#include <cmath>

namespace vell::testing::film_sim {
namespace {

// One lobe of the multi-lobe observer: a Gaussian with separate widths
// below and above its centre.
double Lobe(double lambda, double centre, double widthBelow, double widthAbove) {
  const double t = (lambda - centre) / (lambda < centre ? widthBelow : widthAbove);
  return std::exp(-0.5 * t * t);
}

}  // namespace

double Wavelength(int band) { return kFirstWavelength + kBandWidth * band; }

Spectrum Constant(double value) {
  Spectrum s{};
  s.fill(value);
  return s;
}

Spectrum Gaussian(double centre, double width, double height) {
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) {
    const double t = (Wavelength(i) - centre) / width;
    s[i] = height * std::exp(-0.5 * t * t);
  }
  return s;
}

Spectrum Step(double edge, double width, double low, double high) {
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) s[i] = low + (high - low) / (1.0 + std::exp(-(Wavelength(i) - edge) / width));
  return s;
}

Spectrum operator+(const Spectrum& a, const Spectrum& b) {
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) s[i] = a[i] + b[i];
  return s;
}

Spectrum operator*(const Spectrum& a, const Spectrum& b) {
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) s[i] = a[i] * b[i];
  return s;
}

Spectrum operator*(double k, const Spectrum& a) {
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) s[i] = k * a[i];
  return s;
}

Spectrum Clamp(const Spectrum& a, double low, double high) {
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) s[i] = std::clamp(a[i], low, high);
  return s;
}

double Integrate(const Spectrum& a, const Spectrum& b) {
  double sum = 0.0;
  for (int i = 0; i < kBands; ++i) sum += a[i] * b[i];
  return sum * kBandWidth;
}

const std::array<Spectrum, 3>& Observer() {
  static const std::array<Spectrum, 3> observer = [] {
    std::array<Spectrum, 3> o{};
    for (int i = 0; i < kBands; ++i) {
      const double l = Wavelength(i);
      o[0][i] = 1.056 * Lobe(l, 599.8, 37.9, 31.0) + 0.362 * Lobe(l, 442.0, 16.0, 26.7) -
                0.065 * Lobe(l, 501.1, 20.4, 26.2);
      o[1][i] = 0.821 * Lobe(l, 568.8, 46.9, 40.5) + 0.286 * Lobe(l, 530.9, 16.3, 31.1);
      o[2][i] = 1.217 * Lobe(l, 437.0, 11.8, 36.0) + 0.681 * Lobe(l, 459.0, 26.0, 13.8);
    }
    return o;
  }();
  return observer;
}

Spectrum Planckian(double kelvin) {
  constexpr double c2 = 1.4388e-2;  // m K
  auto radiance = [&](double nm) {
    const double m = nm * 1e-9;
    return 1.0 / (std::pow(m, 5.0) * (std::exp(c2 / (m * kelvin)) - 1.0));
  };
  const double reference = radiance(560.0);
  Spectrum s{};
  for (int i = 0; i < kBands; ++i) s[i] = radiance(Wavelength(i)) / reference;
  return s;
}

Vec3 ReflectanceXyz(const Spectrum& reflectance, const Spectrum& light) {
  const auto& o = Observer();
  const double norm = Integrate(light, o[1]);
  const Spectrum lit = reflectance * light;
  return {Integrate(lit, o[0]) / norm, Integrate(lit, o[1]) / norm, Integrate(lit, o[2]) / norm};
}

Vec3 LightWhite(const Spectrum& light) { return ReflectanceXyz(Constant(1.0), light); }

}  // namespace vell::testing::film_sim

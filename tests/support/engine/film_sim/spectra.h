// Spectra of the film simulation on one wavelength grid (400 to 700 nm in
// 10 nm steps): the CIE 1931 2-degree observer in its analytic multi-lobe
// form, Planckian light, smooth building blocks for reflectances and
// sensitivities, and integration against the observer.
#pragma once

#include <array>
#include <cstddef>

#include "tests/support/engine/film_sim/colour_science.h"

namespace vell::testing::film_sim {

inline constexpr int kBands = 31;
inline constexpr double kFirstWavelength = 400.0;
inline constexpr double kBandWidth = 10.0;

using Spectrum = std::array<double, kBands>;

double Wavelength(int band);

Spectrum Constant(double value);
// exp(-0.5 ((lambda - centre) / width)^2) times `height`.
Spectrum Gaussian(double centre, double width, double height = 1.0);
// A smooth step from `low` to `high` around `edge` (logistic of the given
// width in nm).
Spectrum Step(double edge, double width, double low, double high);
Spectrum operator+(const Spectrum& a, const Spectrum& b);
Spectrum operator*(const Spectrum& a, const Spectrum& b);
Spectrum operator*(double s, const Spectrum& a);
Spectrum Clamp(const Spectrum& a, double low, double high);

// Sum over the grid of a * b (10 nm bands).
double Integrate(const Spectrum& a, const Spectrum& b);

// The colour-matching functions x-bar, y-bar, z-bar.
const std::array<Spectrum, 3>& Observer();

// Planck's law at `kelvin`, scaled to 1 at 560 nm.
Spectrum Planckian(double kelvin);

// XYZ of `reflectance` lit by `light`, scaled so that a perfect white has
// Y = 1.
Vec3 ReflectanceXyz(const Spectrum& reflectance, const Spectrum& light);
// XYZ of the light itself with Y = 1 (its white point).
Vec3 LightWhite(const Spectrum& light);

}  // namespace vell::testing::film_sim

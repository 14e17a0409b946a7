// Colour arithmetic of the film simulation and its scoring: XYZ and CIELAB,
// Bradford adaptation, the ACEScg primaries and CIEDE2000. Independent of
// the engine's colour code, so the scores judge that code from outside.
#pragma once

#include <array>

namespace vell::testing::film_sim {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;  // row-major

Vec3 Multiply(const Mat3& m, const Vec3& v);
Mat3 Multiply(const Mat3& a, const Mat3& b);
// False (the result untouched) for a singular matrix.
bool Invert(const Mat3& m, Mat3* inverse);

// White points as XYZ with Y = 1.
Vec3 WhiteFromChromaticity(double x, double y);
Vec3 D50White();    // (0.3457, 0.3585)
Vec3 AcesWhite();   // (0.32168, 0.33767)

// Bradford chromatic adaptation from one white to another.
Mat3 BradfordAdaptation(const Vec3& sourceWhite, const Vec3& destinationWhite);

// ACEScg (AP1 primaries, ACES white) to XYZ and back.
Mat3 AcesCgToXyz();
Mat3 XyzToAcesCg();

// CIELAB of XYZ relative to `white`.
Vec3 XyzToLab(const Vec3& xyz, const Vec3& white);
double Chroma(const Vec3& lab);

// Lab D50 of an ACEScg value: XYZ with the ACES white, Bradford to D50.
Vec3 AcesCgToLabD50(const Vec3& acesCg);
// Relative luminance Y of an ACEScg value.
double AcesCgLuminance(const Vec3& acesCg);

// CIEDE2000 colour difference with kL = kC = kH = 1.
double DeltaE2000(const Vec3& lab1, const Vec3& lab2);

}  // namespace vell::testing::film_sim

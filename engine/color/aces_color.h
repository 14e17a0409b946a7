// Colour and tone formulas of the adjustment stage. Everything works on
// linear AP1 (ACEScg) RGB in 32-bit floats. The GPU adjustment kernels
// evaluate the same per-pixel formulas, so the arithmetic here is kept in the
// order and precision those kernels use.
#pragma once

#include <array>
#include <cstdint>

namespace cv {
class Mat;
}

namespace vell {

// AP1 luminance weights (row two of AP1 -> XYZ).
inline constexpr float kAp1LumaR = 0.2722287f;
inline constexpr float kAp1LumaG = 0.6740817f;
inline constexpr float kAp1LumaB = 0.0536895f;

using Matrix3f = std::array<float, 9>;  // row-major

// Constant matrices of the working space.
const Matrix3f& Ap1ToXyzMatrix();          // ACES white
const Matrix3f& XyzToAp1Matrix();
const Matrix3f& BradfordMatrix();
const Matrix3f& BradfordInverseMatrix();
const Matrix3f& Ap1ToXyzD65Matrix();       // D65-adapted, for dt UCS
const Matrix3f& XyzToAp1D65Matrix();
const Matrix3f& Ap1ToOklabLmsMatrix();     // OKLab M1 for AP1 input
const Matrix3f& OklabLmsToAp1Matrix();
const Matrix3f& OklabM2Matrix();           // LMS' -> Lab
const Matrix3f& OklabM2InverseMatrix();

// One row of Robertson's isotemperature table.
struct RobertsonRow {
  float mired;
  float u;
  float v;
  float t;  // slope of the isotemperature line
};
const std::array<RobertsonRow, 31>& RobertsonTable();

// ACEScct coding.
float acescct_encode(float x);
float acescct_decode(float v);

// Contrast and the linear tone curve. Neutral values: contrast_factor 1,
// slope 1, black 0, shadow 0, highlight 0.
struct ToneBlock {
  std::uint8_t tone_enabled = 0;
  float contrast_factor = 1.0f;
  float slope = 1.0f;
  float black = 0.0f;
  float shadow = 0.0f;
  float highlight = 0.0f;
};

// Pieces of the tone curve, exposed for tests and the picked-adjustment
// solver.
float rt_simplebasecurve(float x, float b, float sr);
float rt_highlight_curve(float x, float h);
void rt_linear_tone(const ToneBlock& tone, float& r, float& g, float& b);

void ApplyContrastAndTone(const ToneBlock& tone, float& r, float& g, float& b);

struct Chromaticity {
  float x;
  float y;
};

// White point of a colour temperature (kelvin) moved along the isotemperature
// line by the tint.
Chromaticity CctTintToXy(float temperatureK, float tint);

// AP1 -> AP1 adaptation that maps the white of referenceK to the white of
// (temperatureK, tint). Callers pass referenceK = 5500.
Matrix3f BuildWhiteBalanceMatrix(float referenceK, float temperatureK, float tint);

// Reference gamut compression (thresholds 0.815, 0.803, 0.88; power 1.2).
void ApplyReferenceGamutCompression(float& r, float& g, float& b);

// out_i = M_i0*a + M_i1*b + M_i2*c. Mode 1 rounds each product and adds
// left to right (bit-stable); mode 0 uses fused multiply-adds.
void MultiplyMatrix3(const Matrix3f& m, float& a, float& b, float& c, int mode);

void Ap1ToOklab(const float rgb[3], float lab[3], int mode);
void OklabToAp1(const float lab[3], float rgb[3], int mode);

// Colourfulness change in the dt UCS space, limited to the AP1 chroma at the
// hue, followed by the reference gamut compression.
void ApplyUcsSaturation(float& r, float& g, float& b, float sat_factor);

// The 360-entry per-hue chroma radius of the AP1 gamut in dt UCS, built once
// on first use.
void BuildUcsHueChromaTable(std::array<float, 360>& table);
const std::array<float, 360>& HueTable();

// Band weights of the tone equalizer and its whole-image application.
std::array<float, 8> BuildToneEqualizerWeights(float shadows, float highlights);

// toneEqualizer = {shadows, highlights, guide exposure EV}. Returns false,
// leaving the image untouched, when there is work to do and the image is not
// CV_32FC3; true otherwise.
bool ApplyToneEqualizer(cv::Mat& image, const std::array<float, 3>& toneEqualizer);

}  // namespace vell

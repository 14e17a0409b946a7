#include "engine/color/aces_color.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstring>

namespace vell {
namespace {

using Mat3d = std::array<double, 9>;

Mat3d ToDouble(const Matrix3f& m) {
  Mat3d out{};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
  return out;
}

Mat3d Mul(const Mat3d& a, const Mat3d& b) {
  Mat3d out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return out;
}

// Bradford von Kries adaptation between two white chromaticities, in double.
Mat3d BradfordAdaptation(double xs, double ys, double xd, double yd) {
  const Mat3d brad = ToDouble(BradfordMatrix());
  const Mat3d bradInv = ToDouble(BradfordInverseMatrix());
  auto cone = [&](double x, double y, double out[3]) {
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    for (int i = 0; i < 3; ++i) out[i] = brad[i * 3] * X + brad[i * 3 + 1] * Y + brad[i * 3 + 2] * Z;
  };
  double s[3], d[3];
  cone(xs, ys, s);
  cone(xd, yd, d);
  Mat3d diag{};
  for (int i = 0; i < 3; ++i) diag[i * 4] = d[i] / s[i];
  return Mul(Mul(bradInv, diag), brad);
}

void ExpectMatrixNear(const Matrix3f& actual, const Mat3d& expected, double tol, const char* what) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << what << " entry " << i;
}

TEST(AcesMatrices, DerivedMatricesFollowFromTheirDefinitions) {
  // AP1 -> XYZ and XYZ -> AP1 are inverses.
  const Mat3d id = Mul(ToDouble(XyzToAp1Matrix()), ToDouble(Ap1ToXyzMatrix()));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(id[i], i % 4 == 0 ? 1.0 : 0.0, 2e-7);

  // D65-adapted AP1 -> XYZ is a Bradford adaptation from the ACES white.
  const Mat3d adapt = BradfordAdaptation(0.32168, 0.33767, 0.3127, 0.3290);
  const Mat3d d65 = Mul(adapt, ToDouble(Ap1ToXyzMatrix()));
  ExpectMatrixNear(Ap1ToXyzD65Matrix(), d65, 2e-4, "AP1->XYZ(D65)");
  const Mat3d d65Round = Mul(ToDouble(XyzToAp1D65Matrix()), ToDouble(Ap1ToXyzD65Matrix()));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(d65Round[i], i % 4 == 0 ? 1.0 : 0.0, 2e-6);

  // OKLab M1 for AP1 = the published XYZ -> LMS matrix after that adaptation.
  const Mat3d oklabM1 = {0.8189330101, 0.3618667424, -0.1288597137, 0.0329845436, 0.9293118715,
                         0.0361456387, 0.0482003018, 0.2643662691, 0.6338517070};
  ExpectMatrixNear(Ap1ToOklabLmsMatrix(), Mul(oklabM1, d65), 2e-4, "AP1->LMS");
  const Mat3d lmsRound = Mul(ToDouble(OklabLmsToAp1Matrix()), ToDouble(Ap1ToOklabLmsMatrix()));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(lmsRound[i], i % 4 == 0 ? 1.0 : 0.0, 2e-6);
  const Mat3d m2Round = Mul(ToDouble(OklabM2InverseMatrix()), ToDouble(OklabM2Matrix()));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m2Round[i], i % 4 == 0 ? 1.0 : 0.0, 2e-6);
}

TEST(AcesCct, EncodeDecodeAndBreakpoint) {
  EXPECT_NEAR(acescct_encode(0.18f), (std::log2(0.18) + 9.72) / 17.52, 1e-6);
  EXPECT_NEAR(acescct_encode(0.0f), 0.072905533f, 1e-9);
  // Both pieces meet at the break.
  EXPECT_NEAR(acescct_encode(0.0078125f), (std::log2(0.0078125) + 9.72) / 17.52, 1e-6);
  for (float x : {-0.01f, 0.0f, 0.001f, 0.0078125f, 0.01f, 0.18f, 1.0f, 16.0f, 200.0f}) {
    EXPECT_NEAR(acescct_decode(acescct_encode(x)), x, std::fabs(x) * 2e-6 + 1e-8) << x;
  }
}

TEST(ContrastAndTone, NeutralBlocksLeaveThePixelBitForBit) {
  ToneBlock off;
  off.tone_enabled = 0;
  off.contrast_factor = 1.7f;
  off.black = 0.3f;
  ToneBlock neutral;
  neutral.tone_enabled = 1;
  for (const ToneBlock& block : {off, neutral}) {
    for (auto px : {std::array<float, 3>{0.18f, 0.05f, 2.5f}, std::array<float, 3>{-0.1f, 0.0f, 1e-9f}}) {
      float r = px[0], g = px[1], b = px[2];
      ApplyContrastAndTone(block, r, g, b);
      EXPECT_EQ(std::memcmp(&r, &px[0], 4), 0);
      EXPECT_EQ(std::memcmp(&g, &px[1], 4), 0);
      EXPECT_EQ(std::memcmp(&b, &px[2], 4), 0);
    }
  }
}

TEST(ContrastAndTone, ContrastPivotsAroundMiddleGrey) {
  ToneBlock tone;
  tone.tone_enabled = 1;
  tone.contrast_factor = 1.5f;
  // 0.433 in ACEScct is the pivot: its linear value does not move.
  const float pivot = acescct_decode(0.433f);
  float r = pivot, g = pivot, b = pivot;
  ApplyContrastAndTone(tone, r, g, b);
  EXPECT_NEAR(r, pivot, 1e-6f);
  float dark = 0.02f, bright = 0.8f, unused = 0.1f;
  ApplyContrastAndTone(tone, dark, unused, bright);
  EXPECT_LT(dark, 0.02f);
  EXPECT_GT(bright, 0.8f);
}

struct BaseCurveCase {
  float black;
  float x;
  float expected;
  float tol;
};

TEST(LinearTone, BaseCurveSpotValues) {
  // shadow = 0 gives sr = 0.75.
  const BaseCurveCase cases[] = {
      {-0.25f, 0.0f, 0.0f, 1e-6f},     {-0.25f, 0.1f, 0.24159f, 1e-5f}, {-0.25f, 0.5f, 0.625f, 1e-6f},
      {-0.25f, 0.8f, 0.85f, 1e-6f},    {-0.25f, 1.0f, 1.0f, 1e-6f},     {0.5f, 0.0f, 0.0f, 0.0f},
      {0.5f, 0.1f, 0.0f, 0.0f},        {0.5f, 0.125f, 0.0f, 1e-6f},     {0.5f, 0.5f, 0.0457f, 1e-4f},
      {0.5f, 0.625f, 0.25f, 1e-6f},    {0.5f, 0.8f, 0.6f, 1e-6f},       {0.5f, 1.0f, 1.0f, 1e-6f},
      {0.0f, 0.37f, 0.37f, 0.0f},      {-0.25f, -1.0f, 0.0f, 1e-6f},    {-0.25f, 3.0f, 1.0f, 1e-6f},
  };
  for (const BaseCurveCase& c : cases) {
    EXPECT_NEAR(rt_simplebasecurve(c.x, c.black, 0.75f), c.expected, c.tol) << "black " << c.black << " x " << c.x;
  }
  // The toe is monotone for both signs of black.
  for (float black : {-0.25f, -0.1f, 0.1f, 0.5f}) {
    float prev = -1.0f;
    for (int i = 0; i <= 200; ++i) {
      const float y = rt_simplebasecurve(i / 200.0f, black, 0.75f);
      EXPECT_GE(y, prev - 1e-6f) << black << " at " << i;
      prev = y;
    }
  }
}

TEST(LinearTone, OutputIsDisplayBoundedAndBlackStaysBlack) {
  ToneBlock tone;
  tone.tone_enabled = 1;
  tone.slope = 0.7f;
  tone.black = -0.1f;
  tone.shadow = 0.4f;
  tone.highlight = 0.8f;
  float r = 1e-7f, g = 1e-7f, b = 1e-7f;
  rt_linear_tone(tone, r, g, b);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(b, 0.0f);
  for (float h : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f}) {
    tone.highlight = h;
    for (auto px : {std::array<float, 3>{4.0f, 0.2f, -0.5f}, std::array<float, 3>{0.3f, 0.3f, 0.3f},
                    std::array<float, 3>{0.9f, 1.2f, 0.01f}}) {
      float pr = px[0], pg = px[1], pb = px[2];
      rt_linear_tone(tone, pr, pg, pb);
      for (float v : {pr, pg, pb}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
      }
    }
  }
  EXPECT_FLOAT_EQ(rt_highlight_curve(0.3f, 1.0f), 0.3f);  // below the shoulder
  EXPECT_GT(rt_highlight_curve(0.8f, 1.0f), 0.8f);
  EXPECT_LT(rt_highlight_curve(0.8f, -1.0f), 0.8f);
  EXPECT_FLOAT_EQ(rt_highlight_curve(0.05f, -1.0f), 0.05f);
}

// Krystek's rational approximation of the Planckian locus in CIE 1960 (u, v),
// valid from 1000 K to 15000 K.
double KrystekU(double T) {
  return (0.860117757 + 1.54118254e-4 * T + 1.28641212e-7 * T * T) / (1.0 + 8.42420235e-4 * T + 7.08145163e-7 * T * T);
}
double KrystekV(double T) {
  return (0.317398726 + 4.22806245e-5 * T + 4.20481691e-8 * T * T) / (1.0 - 2.89741816e-5 * T + 1.61456053e-7 * T * T);
}

TEST(Robertson, TableLiesOnThePlanckianLocusWithPerpendicularIsotherms) {
  const auto& table = RobertsonTable();
  EXPECT_EQ(table[0].mired, 0.0f);
  EXPECT_FLOAT_EQ(table[0].u, 0.18006f);
  EXPECT_FLOAT_EQ(table[0].v, 0.26352f);
  EXPECT_FLOAT_EQ(table[0].t, -0.24341f);
  EXPECT_EQ(table[30].mired, 600.0f);
  EXPECT_FLOAT_EQ(table[30].u, 0.33724f);
  EXPECT_FLOAT_EQ(table[30].v, 0.36051f);
  EXPECT_FLOAT_EQ(table[30].t, -116.45f);
  for (int i = 1; i < 31; ++i) EXPECT_GT(table[i].mired, table[i - 1].mired);

  for (const RobertsonRow& row : table) {
    if (row.mired < 100.0f) continue;  // beyond 10000 K the approximation is not held to this
    const double T = 1e6 / row.mired;
    EXPECT_NEAR(row.u, KrystekU(T), 1.5e-4) << row.mired;
    EXPECT_NEAR(row.v, KrystekV(T), 1.5e-4) << row.mired;
    // The isotherm direction (1, t) is perpendicular to the locus tangent.
    const double h = T * 1e-4;
    const double du = KrystekU(T + h) - KrystekU(T - h);
    const double dv = KrystekV(T + h) - KrystekV(T - h);
    EXPECT_NEAR(std::atan(row.t), std::atan(-du / dv), 0.015) << row.mired;
  }
}

TEST(WhiteBalance, CctTintToXyRowsAndClamps) {
  // 5500 K lies between the 175 and 200 mired rows, on the Planckian locus.
  const Chromaticity w = CctTintToXy(5500.0f, 0.0f);
  const double u = 4.0 * w.x / (-2.0 * w.x + 12.0 * w.y + 3.0);
  const double v = 6.0 * w.y / (-2.0 * w.x + 12.0 * w.y + 3.0);
  EXPECT_NEAR(u, KrystekU(5500.0), 2e-4);
  EXPECT_NEAR(v, KrystekV(5500.0), 2e-4);
  EXPECT_NEAR(w.x, 0.33240, 2e-4);
  EXPECT_NEAR(w.y, 0.34085, 2e-4);

  auto xyOfRow = [](const RobertsonRow& r) {
    const float den = 2.0f * r.u - 8.0f * r.v + 4.0f;
    return Chromaticity{3.0f * r.u / den, 2.0f * r.v / den};
  };
  const auto& table = RobertsonTable();
  // Below 1667 K rows 29 and 30 are used and the weight clamps onto row 30.
  for (float k : {1000.0f, 1200.0f}) {
    const Chromaticity c = CctTintToXy(k, 0.0f);
    EXPECT_NEAR(c.x, xyOfRow(table[30]).x, 1e-6f);
    EXPECT_NEAR(c.y, xyOfRow(table[30]).y, 1e-6f);
  }
  // Above 100000 K rows 0 and 1 are interpolated (mired 5 is halfway).
  const Chromaticity hot = CctTintToXy(200000.0f, 0.0f);
  const float den = 2.0f * 0.18036f - 8.0f * 0.264705f + 4.0f;
  EXPECT_NEAR(hot.x, 3.0f * 0.18036f / den, 1e-5f);
  EXPECT_NEAR(hot.y, 2.0f * 0.264705f / den, 1e-5f);

  // Tint moves across the isotherm: equal and opposite tints straddle the
  // locus point.
  auto uvOf = [](Chromaticity c) {
    const double den = -2.0 * c.x + 12.0 * c.y + 3.0;
    return std::array<double, 2>{4.0 * c.x / den, 6.0 * c.y / den};
  };
  const auto plus = uvOf(CctTintToXy(5500.0f, 30.0f));
  const auto minus = uvOf(CctTintToXy(5500.0f, -30.0f));
  EXPECT_NEAR((plus[0] + minus[0]) * 0.5, u, 1e-6);
  EXPECT_NEAR((plus[1] + minus[1]) * 0.5, v, 1e-6);
  // 30 tint units are 0.01 in (u, v).
  EXPECT_NEAR(std::hypot(plus[0] - u, plus[1] - v), 0.01, 1e-6);
}

std::array<float, 3> Ap1OfWhite(Chromaticity c) {
  const float X = c.x / c.y, Y = 1.0f, Z = (1.0f - c.x - c.y) / c.y;
  const Matrix3f& m = XyzToAp1Matrix();
  return {m[0] * X + m[1] * Y + m[2] * Z, m[3] * X + m[4] * Y + m[5] * Z, m[6] * X + m[7] * Y + m[8] * Z};
}

TEST(WhiteBalance, MatrixMapsTheReferenceWhiteToTheChosenWhite) {
  const Matrix3f same = BuildWhiteBalanceMatrix(5500.0f, 5500.0f, 0.0f);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(same[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f);

  struct Case {
    float kelvin, tint;
  };
  for (Case c : {Case{3200.0f, 0.0f}, Case{7500.0f, 20.0f}, Case{4000.0f, -40.0f}, Case{12000.0f, 100.0f}}) {
    const Matrix3f m = BuildWhiteBalanceMatrix(5500.0f, c.kelvin, c.tint);
    const auto ref = Ap1OfWhite(CctTintToXy(5500.0f, 0.0f));
    const auto tgt = Ap1OfWhite(CctTintToXy(c.kelvin, c.tint));
    for (int i = 0; i < 3; ++i) {
      const float out = m[i * 3] * ref[0] + m[i * 3 + 1] * ref[1] + m[i * 3 + 2] * ref[2];
      EXPECT_NEAR(out, tgt[i], 2e-5f) << c.kelvin << "/" << c.tint << " channel " << i;
    }
  }
  // Warmer target raises red against blue.
  const Matrix3f warm = BuildWhiteBalanceMatrix(5500.0f, 3200.0f, 0.0f);
  EXPECT_GT(warm[0] + warm[1] + warm[2], warm[6] + warm[7] + warm[8]);
}

TEST(ReferenceGamutCompression, ThresholdsLimitsAndNearBlack) {
  // Distances below the thresholds are untouched.
  float r = 1.0f, g = 0.3f, b = 0.5f;
  ApplyReferenceGamutCompression(r, g, b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(g, 0.3f);
  EXPECT_EQ(b, 0.5f);
  // Near-black pixels are left alone even with negative channels.
  r = 5e-7f, g = -3.0f, b = 0.0f;
  ApplyReferenceGamutCompression(r, g, b);
  EXPECT_EQ(g, -3.0f);
  // A distance equal to the channel's limit comes out as 1 (channel = 0).
  struct Case {
    int channel;
    float limit;
  };
  for (Case c : {Case{0, 1.147f}, Case{1, 1.264f}, Case{2, 1.312f}}) {
    float px[3] = {1.0f, 1.0f, 1.0f};
    px[c.channel] = 1.0f - c.limit;
    ApplyReferenceGamutCompression(px[0], px[1], px[2]);
    EXPECT_NEAR(px[c.channel], 0.0f, 2e-6f) << c.channel;
  }
  // Far outside stays inside the limit and ordering is kept.
  float px[3] = {1.0f, -5.0f, 0.2f};
  ApplyReferenceGamutCompression(px[0], px[1], px[2]);
  EXPECT_GT(1.0f - px[1], 0.803f);
  EXPECT_LT(1.0f - px[1], 1.264f);
}

TEST(Oklab, ModesAgreeAndRoundTrip) {
  const float samples[][3] = {{0.18f, 0.18f, 0.18f}, {1.0f, 0.0f, 0.0f}, {0.02f, 0.5f, 0.9f}, {-0.05f, 0.3f, 0.1f}};
  for (const auto& s : samples) {
    float lab0[3], lab1[3], back[3];
    Ap1ToOklab(s, lab0, 0);
    Ap1ToOklab(s, lab1, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab0[i], lab1[i], 2e-6f);
    for (int mode : {0, 1}) {
      OklabToAp1(lab1, back, mode);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], s[i], 2e-5f) << "mode " << mode;
    }
  }
  // The AP1 white is the OKLab white (no a, b after adaptation to D65).
  const float white[3] = {1.0f, 1.0f, 1.0f};
  float lab[3];
  Ap1ToOklab(white, lab, 1);
  EXPECT_NEAR(lab[0], 1.0f, 2e-4f);
  EXPECT_NEAR(lab[1], 0.0f, 2e-4f);
  EXPECT_NEAR(lab[2], 0.0f, 2e-4f);

  // Mode 1 is ordinary rounded arithmetic, left to right.
  const Matrix3f m = {0.1f, 0.2f, 0.3f, 1.0f, -1.0f, 0.5f, 3.0f, 1e-8f, -2.0f};
  float a = 0.7f, b = 1.3f, c = -0.9f;
  MultiplyMatrix3(m, a, b, c, 1);
  EXPECT_EQ(a, (0.1f * 0.7f + 0.2f * 1.3f) + 0.3f * -0.9f);
}

// Chroma limit of step 10 for a colour, recomputed independently.
void UcsPolar(const float rgb[3], float& J, float& C, float& h) {
  const Matrix3f& m = Ap1ToXyzD65Matrix();
  const double X = m[0] * rgb[0] + m[1] * rgb[1] + m[2] * rgb[2];
  const double Y = m[3] * rgb[0] + m[4] * rgb[1] + m[5] * rgb[2];
  const double Z = m[6] * rgb[0] + m[7] * rgb[1] + m[8] * rgb[2];
  const double x = X / (X + Y + Z), y = Y / (X + Y + Z);
  const double d = 0.31870729 * x + 2.1674368 * y + 0.29132056;
  const double u = (-0.78394103 * x + 0.277513 * y + 0.15383658) / d;
  const double v = (0.74527353 * x - 0.20537587 * y - 0.16547838) / d;
  const double us = 1.3965622 * u / (std::fabs(u) + 1.4921736);
  const double vs = 1.4513954 * v / (std::fabs(v) + 1.5248864);
  const double up = -1.1249839 * us - 0.9804837 * vs;
  const double vp = 1.8632332 * us + 1.9718531 * vs;
  h = static_cast<float>(std::atan2(vp, up));
  const double L = 2.0988839 * std::pow(Y, 0.63165134) / (std::pow(Y, 0.63165134) + 1.1242677);
  J = static_cast<float>(L / 0.9880506);
  C = static_cast<float>(15.932994 * std::pow(L, 0.6523998) * std::pow(up * up + vp * vp, 0.6007557) / 0.9880506);
}

TEST(UcsSaturation, NoOpsAndGuards) {
  const float cases[][3] = {{0.3f, 0.1f, 0.05f}, {0.18f, 0.18f, 0.18f}, {0.0f, 0.0f, 0.0f}, {-0.2f, -0.1f, -0.3f}};
  for (const auto& c : cases) {
    float r = c[0], g = c[1], b = c[2];
    ApplyUcsSaturation(r, g, b, 1.0f);  // factor 1: nothing at all
    EXPECT_EQ(r, c[0]);
    EXPECT_EQ(g, c[1]);
    EXPECT_EQ(b, c[2]);
  }
  // Greys (C < 0.002), black and negative luminance stay as they are.
  for (int i = 1; i < 4; ++i) {
    float r = cases[i][0], g = cases[i][1], b = cases[i][2];
    ApplyUcsSaturation(r, g, b, 1.8f);
    EXPECT_EQ(r, cases[i][0]);
    EXPECT_EQ(g, cases[i][1]);
    EXPECT_EQ(b, cases[i][2]);
  }
}

TEST(UcsSaturation, ChangesColourfulnessKeepsHueAndRespectsTheLimit) {
  // Moderate colour: the final gamut compression stays out of the way, so
  // the hue is kept.
  const float colour[3] = {0.3f, 0.2f, 0.15f};
  float J0, C0, h0;
  UcsPolar(colour, J0, C0, h0);
  float r = colour[0], g = colour[1], b = colour[2];
  ApplyUcsSaturation(r, g, b, 0.5f);
  const float less[3] = {r, g, b};
  float J1, C1, h1;
  UcsPolar(less, J1, C1, h1);
  EXPECT_LT(C1, C0 * 0.8f);
  EXPECT_NEAR(h1, h0, 2e-3f);

  r = colour[0], g = colour[1], b = colour[2];
  ApplyUcsSaturation(r, g, b, 1.5f);
  const float more[3] = {r, g, b};
  float J2, C2, h2;
  UcsPolar(more, J2, C2, h2);
  EXPECT_GT(C2, C0 * 1.2f);
  EXPECT_NEAR(h2, h0, 2e-3f);

  // Strong boosts of saturated colours never pass the per-hue limit.
  const auto& table = HueTable();
  for (const auto& c : {std::array<float, 3>{0.9f, 0.02f, 0.01f}, std::array<float, 3>{0.01f, 0.6f, 0.02f},
                        std::array<float, 3>{0.02f, 0.05f, 0.8f}, std::array<float, 3>{0.5f, 0.45f, 0.02f}}) {
    float pr = c[0], pg = c[1], pb = c[2];
    ApplyUcsSaturation(pr, pg, pb, 2.0f);
    const float out[3] = {pr, pg, pb};
    float J, C, h;
    UcsPolar(out, J, C, h);
    const int k = static_cast<int>(((std::lround(h * 180.0 / M_PI) + 180) % 360 + 360) % 360);
    const double L = J * 0.9880506;
    const double cmax = 15.932994 * std::pow(L, 0.6523998) * std::pow(table[k], 1.2015114) / 0.9880506;
    EXPECT_LE(C, cmax * 1.02) << c[0] << "," << c[1] << "," << c[2];
  }
}

TEST(HueTable, BuiltFromTheAp1TriangleAndComplete) {
  // The edges start at the AP1 primaries' chromaticities under the D65
  // adapted matrix and each step reaches the next corner.
  const Matrix3f& m = Ap1ToXyzD65Matrix();
  const double corners[3][2] = {{0.71319586, 0.29268897}, {0.15950851, 0.8387887}, {0.12867303, 0.043895546}};
  const double steps[3][2] = {{-0.55368733, 0.5460997}, {-0.03083548, -0.79489315}, {0.58452284, 0.24879342}};
  for (int j = 0; j < 3; ++j) {
    const double sum = static_cast<double>(m[j]) + m[3 + j] + m[6 + j];
    EXPECT_NEAR(m[j] / sum, corners[j][0], 2e-7);
    EXPECT_NEAR(m[3 + j] / sum, corners[j][1], 2e-7);
    EXPECT_NEAR(corners[j][0] + steps[j][0], corners[(j + 1) % 3][0], 2e-7);
    EXPECT_NEAR(corners[j][1] + steps[j][1], corners[(j + 1) % 3][1], 2e-7);
  }
  const auto& table = HueTable();
  std::array<float, 360> again{};
  BuildUcsHueChromaTable(again);
  EXPECT_EQ(std::memcmp(table.data(), again.data(), sizeof(again)), 0);
  for (int k = 0; k < 360; ++k) {
    EXPECT_GT(table[k], 0.0f) << k;
    EXPECT_LT(table[k], 1.0f) << k;
  }
  // A saturated AP1 primary's radius is on (not beyond) its hue's entry.
  const float red[3] = {1.0f, 0.0f, 0.0f};
  float J, C, h;
  UcsPolar(red, J, C, h);
  const int k = static_cast<int>(((std::lround(h * 180.0 / M_PI) + 180) % 360 + 360) % 360);
  const double radius = std::pow(C * 0.9880506 / (15.932994 * std::pow(J * 0.9880506, 0.6523998)), 1.0 / 1.2015114);
  EXPECT_NEAR(radius, table[k], 1e-3);
}

double GainAt(const std::array<float, 8>& w, double x) {
  double g = 0.0;
  for (int k = 0; k < 8; ++k) {
    const double d = x - 8.0 * k / 7.0;
    g += w[k] * std::exp(-d * d / 3.999999863085833);
  }
  return g;
}

TEST(ToneEqualizer, WeightsReproduceTheWantedGains) {
  const auto flat = BuildToneEqualizerWeights(0.0f, 0.0f);
  for (int i = 0; i <= 8; ++i) EXPECT_NEAR(GainAt(flat, i), 1.0, 0.05) << i;
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(flat[k], flat[7 - k], 1e-5f);  // symmetric problem

  // Out-of-range amounts clamp to +-1.
  const auto w = BuildToneEqualizerWeights(3.0f, -7.0f);
  const auto wc = BuildToneEqualizerWeights(1.0f, -1.0f);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(w[k], wc[k]);

  // The weights are the least-squares solution for the targets (gain 4 at
  // EV -6 for shadows +1, 1/4 at EV -2 for highlights -1): the residual is
  // orthogonal to every band.
  struct Case {
    float shadows, highlights;
  };
  for (Case c : {Case{1.0f, -1.0f}, Case{0.5f, 0.0f}, Case{0.0f, 0.25f}, Case{-1.0f, 1.0f}}) {
    const auto weights = BuildToneEqualizerWeights(c.shadows, c.highlights);
    double residual[9];
    for (int i = 0; i <= 8; ++i) {
      double target = 1.0;
      if (i == 2) target = std::exp2(2.0 * c.shadows);
      if (i == 6) target = std::exp2(2.0 * c.highlights);
      residual[i] = GainAt(weights, i) - target;
    }
    for (int k = 0; k < 8; ++k) {
      double dot = 0.0;
      for (int i = 0; i <= 8; ++i) {
        const double d = i - 8.0 * k / 7.0;
        dot += std::exp(-d * d / 3.999999863085833) * residual[i];
      }
      EXPECT_NEAR(dot, 0.0, 1e-4) << c.shadows << "/" << c.highlights << " band " << k;
    }
  }
  const auto shadowsOnly = BuildToneEqualizerWeights(1.0f, 0.0f);
  EXPECT_GT(GainAt(shadowsOnly, 2.0), 3.5);
  EXPECT_NEAR(GainAt(shadowsOnly, 8.0), 1.0, 0.1);
}

TEST(ToneEqualizer, ImageApplication) {
  // Nothing to do: untouched, even for another image type.
  cv::Mat gray8(4, 4, CV_8UC1, cv::Scalar(7));
  EXPECT_TRUE(ApplyToneEqualizer(gray8, {0.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(ApplyToneEqualizer(gray8, {0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(gray8.at<uchar>(0, 0), 7);

  // A flat field's guide is its own level: EV -6 gets the shadow gain,
  // EV 0 keeps a gain of about 1.
  const float level = static_cast<float>(std::exp2(-6.0) / std::sqrt(3.0));
  cv::Mat dark(40, 60, CV_32FC3, cv::Scalar(level, level, level));
  ASSERT_TRUE(ApplyToneEqualizer(dark, {1.0f, 0.0f, 0.0f}));
  const auto w = BuildToneEqualizerWeights(1.0f, 0.0f);
  const double expected = std::clamp(GainAt(w, 2.0), 0.25, 4.0);
  EXPECT_NEAR(dark.at<cv::Vec3f>(20, 30)[0], level * expected, level * 1e-3);
  EXPECT_GT(dark.at<cv::Vec3f>(0, 0)[1], level * 3.0f);

  const float unit = static_cast<float>(1.0 / std::sqrt(3.0));
  cv::Mat bright(10, 10, CV_32FC3, cv::Scalar(unit, unit, unit));
  ASSERT_TRUE(ApplyToneEqualizer(bright, {1.0f, 0.0f, 0.0f}));
  EXPECT_NEAR(bright.at<cv::Vec3f>(5, 5)[2], unit * GainAt(w, 8.0), 1e-4);

  // A guide exposure of +6 EV moves the shadow band onto brighter pixels.
  cv::Mat shifted(10, 10, CV_32FC3, cv::Scalar(unit, unit, unit));
  ASSERT_TRUE(ApplyToneEqualizer(shifted, {1.0f, 0.0f, 6.0f}));
  EXPECT_GT(shifted.at<cv::Vec3f>(5, 5)[0], unit * 3.0f);

  // 1 x 1 works.
  cv::Mat one(1, 1, CV_32FC3, cv::Scalar(0.01f, 0.02f, 0.03f));
  EXPECT_TRUE(ApplyToneEqualizer(one, {0.5f, -0.5f, 0.0f}));
  EXPECT_TRUE(std::isfinite(one.at<cv::Vec3f>(0, 0)[0]));
}

}  // namespace
}  // namespace vell

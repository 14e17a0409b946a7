// The scoring's colour arithmetic against published data: the CIEDE2000
// test pairs of Sharma, Wu and Dalal (2005), and white points that must map
// onto each other.
#include "tests/support/engine/film_sim/colour_science.h"

#include <gtest/gtest.h>

#include "tests/support/engine/film_sim/spectra.h"

namespace vell::testing::film_sim {
namespace {

struct De2000Pair {
  Vec3 lab1, lab2;
  double expected;
};

// The 34 pairs of the published CIEDE2000 test data, with their published
// differences (four decimals).
const De2000Pair kPublishedPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(FilmSimColourScience, Ciede2000MatchesThePublishedTestData) {
  int row = 1;
  for (const De2000Pair& p : kPublishedPairs) {
    EXPECT_NEAR(DeltaE2000(p.lab1, p.lab2), p.expected, 5e-5) << "pair " << row;
    EXPECT_NEAR(DeltaE2000(p.lab2, p.lab1), p.expected, 5e-5) << "pair " << row << " reversed";
    ++row;
  }
  EXPECT_EQ(DeltaE2000({40.0, 10.0, -5.0}, {40.0, 10.0, -5.0}), 0.0);
}

TEST(FilmSimColourScience, WhitesMapOntoEachOther) {
  const Vec3 d50 = D50White();
  // ACEScg (1, 1, 1) is the ACES white: neutral, L* 100, in D50 Lab.
  const Vec3 lab = AcesCgToLabD50({1.0, 1.0, 1.0});
  EXPECT_NEAR(lab[0], 100.0, 1e-9);
  EXPECT_NEAR(lab[1], 0.0, 1e-9);
  EXPECT_NEAR(lab[2], 0.0, 1e-9);
  EXPECT_NEAR(AcesCgLuminance({0.18, 0.18, 0.18}), 0.18, 1e-12);
  // Bradford from a tungsten-like white to D50 takes that white to D50.
  const Vec3 warm = LightWhite(Planckian(3200.0));
  const Vec3 adapted = Multiply(BradfordAdaptation(warm, d50), warm);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(adapted[c], d50[c], 1e-12) << c;
  // The published Bradford matrix from D65 to D50 (first row).
  const Mat3 d65ToD50 = BradfordAdaptation(WhiteFromChromaticity(0.3127, 0.3290), d50);
  EXPECT_NEAR(d65ToD50[0], 1.0478, 2e-4);
  EXPECT_NEAR(d65ToD50[1], 0.0229, 2e-4);
  EXPECT_NEAR(d65ToD50[2], -0.0501, 2e-4);
}

TEST(FilmSimColourScience, ObserverAndPlanckianGiveKnownWhites) {
  // The analytic observer puts Planckian whites on the Planckian locus:
  // about (0.4476, 0.4074) at 2856 K and (0.3135, 0.3237) at 6500 K.
  const struct {
    double kelvin, x, y;
  } rows[] = {{2856.0, 0.4476, 0.4074}, {6500.0, 0.3135, 0.3237}};
  for (const auto& r : rows) {
    const Vec3 w = LightWhite(Planckian(r.kelvin));
    const double sum = w[0] + w[1] + w[2];
    EXPECT_NEAR(w[0] / sum, r.x, 0.004) << r.kelvin;
    EXPECT_NEAR(w[1] / sum, r.y, 0.004) << r.kelvin;
  }
}

}  // namespace
}  // namespace vell::testing::film_sim

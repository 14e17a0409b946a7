// Two fixed characteristic curves of film stocks that shape the final codes:
// the neutral inverse curve, an optional correction of the toe of colour
// negative conversions that moves all three codes of a pixel by the offset
// of their median, and the black-and-white curve that linearises net
// densities. Each exists as a knot table and as a dense 65536-entry table
// built once per process on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vell {

inline constexpr const char* kFilmCurveOffName = "off";
inline constexpr const char* kNeutralInverseModelName = "vision3_5207_neutral_inverse_v1_black_point_v1";
inline constexpr int kNeutralInverseModel = 1;
// The name projects store for the black-and-white curve, and the name
// render identities carry.
inline constexpr const char* kBlackWhiteFilmCurveName = "tmax400_net_density_inverse_v1";
inline constexpr const char* kBlackWhiteFilmCurveIdentity = "tmax400_net_density_inverse_v1_dmin_v2";
inline constexpr std::size_t kFilmCurveLutCount = 65536;

struct FilmCurveModel {
  std::uint8_t id = 0;
  const char* name = kFilmCurveOffName;
  std::size_t nameLength = 3;
  const float* lut = nullptr;
  std::size_t lutCount = 0;
};

// Model 1 is the neutral inverse curve (its table is built here on first
// use); every other id is "off", without a table.
const FilmCurveModel& NeutralInverseModelId(int modelId);

// Offset to add to a normalised code x (code / 1023): 0 at and below code
// 101 and from the curve's top density on, a Hermite blend up to code 135.
float NeutralInverseBlackPointOffset(float x);

// The three codes moved by the table offset of their median; unchanged for
// a model without a table or a non-finite median.
std::array<float, 3> ApplyNeutralInverseToPixel(int modelId, float r, float g, float b);

// Log exposure of the black-and-white curve at x = 2.8247552 (i/65535)^2.
const std::vector<float>& BlackWhiteCurveLut();

// The black-and-white characteristic curve as the ratios read it: its
// knots (net density, ascending from 0), their log exposures, and the
// straight line beyond the last knot.
struct BlackWhiteCurveKnots {
  const float* density = nullptr;
  const float* exposure = nullptr;
  std::size_t count = 0;
  float lastDensity = 0.0f;
  float tailSlope = 0.0f;
};
BlackWhiteCurveKnots BlackWhiteCurveKnotTable();

// Net density a against the reference net density b: the plain ratio a/b,
// or with the film curve the ratio of their exposures above the curve's
// foot, blended in smoothly from the plain ratio for thin densities.
float BlackWhiteDensityRatio(bool filmCurve, float a, float b);
// The same for `count` net densities against one reference b (`out` may be
// `a`), the reference's curve height found once.
void BlackWhiteDensityRatios(bool filmCurve, const float* a, float* out, int count, float b);

}  // namespace vell

// The per-frame film model of one frame: what the per-frame conversion
// applies, with its paired-density block and gray axis block.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace vell {

// The paired density-to-code block (27 values) and the gray axis block
// (18 values; all zero means no gray axis).
using PairedDensityAdxParams = std::array<float, 27>;
using GrayAxisParams = std::array<float, 18>;

// Where the paired density block keeps its values; the first six groups
// hold red, green and blue, the corrections red linear, blue linear, red
// quadratic and blue quadratic.
namespace paired_index {
inline constexpr std::size_t kDensityOrigin = 0;
inline constexpr std::size_t kDensitySpan = 3;
inline constexpr std::size_t kAxisSlope = 6;
inline constexpr std::size_t kAxisOffset = 9;
inline constexpr std::size_t kAxisBend = 12;
inline constexpr std::size_t kBaseLevel = 15;
inline constexpr std::size_t kGrayLevel = 16;
inline constexpr std::size_t kGreenRemapScale = 17;
inline constexpr std::size_t kGreenRemapOffset = 18;
inline constexpr std::size_t kNeutralCorrection = 19;
inline constexpr std::size_t kOffsetNeutralCorrection = 23;
}  // namespace paired_index

struct PerFrameApplyParams {
  std::array<float, 3> dMin{0.0f, 0.0f, 0.0f};
  std::array<float, 3> neutralDensityOff{0.0f, 0.0f, 0.0f};
  std::array<float, 3> kBase{1.0f, 1.0f, 1.0f};
  float anchor = 1.0f;
  float floorShift = 0.0f;
  float adx10Scale = 590.0f;
  float adx10Offset = 95.0f;
  float densityClipLo = 0.006f;
  float aePMin = 95.0f;
  float aeGain = 1.0f;
  float transmittanceOffset = 0.0f;
  // Soft floor of the transmittance per channel (0 in the first: none).
  // Derived from dMin and floorShift; never stored.
  std::array<float, 3> transmittanceFloor{0.0f, 0.0f, 0.0f};
  // Luminance axis and the red and blue ratios at each position, the
  // ratios already multiplied by the red and blue kBase.
  std::vector<float> xs, kr, kb;
  float slopeLoR = 0.0f;
  float slopeHiR = 0.0f;
  float slopeLoB = 0.0f;
  float slopeHiB = 0.0f;
  GrayAxisParams grayAxisV1{};
  PairedDensityAdxParams pairedDensityAdxV3{};
};

// True when the paired density block may be applied: all values finite,
// spans (3-5) above 0.08, slopes (6-8) positive and still rising with their
// bends (12-14), gray level (16) in [0.42, 0.66] and above the base level
// (15) by more than 0.1, and a positive green remap scale (17).
bool IsFiniteFilmApplyParams(const PairedDensityAdxParams& block);

}  // namespace vell

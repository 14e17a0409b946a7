// Sensor black model, per-channel scaling record and the fixed per-camera
// corrections shared by every sensor path of the RAW decode.
//
// Channels are 0 red, 1 green, 2 blue, 3 second green. A raw sample of
// colour c at raw position (row, column) becomes
// scale[c] * max(raw - black(c, row, column), 0).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <libraw/libraw_types.h>

namespace cv {
class Mat;
}

namespace vell {

struct SensorChannelScaling {
  std::array<float, 4> black{};           // at the frame's reference position
  std::array<float, 4> whiteBalance{};    // white-balance gains / their maximum
  std::array<float, 4> appliedBalance{};  // gains after white-level weighting / their maximum
  std::array<float, 4> scale{};           // multiplier after black subtraction
  float scaleSpread = 1.0f;               // max(scale) / min(scale), 1 when min <= 0
  const char* source = nullptr;           // how the gains were chosen
};

inline constexpr const char* kScalingSourceMetadataNoAuto = "metadata-wb-no-auto";

// The parts of a frame's camera constants that the black model reads.
struct SensorBlackRule {
  bool hasBlackOverride = false;
  std::array<float, 4> blackOverride{};
  bool hasExtraBlack = false;
  bool extraBlackIsFloor = false;  // "max" mode: black = max(black, extra)
  std::array<float, 4> extraBlack{};
};

// Pattern black entries counted from cblack[6]; indices at or above this are
// never read.
inline constexpr int kBlackPatternLimit = 4098;

// The black level of colour `c` (0..3) at raw position (row, column).
float SensorBlack(const libraw_colordata_t& color, const SensorBlackRule& rule, int c, int row, int column);

// Applies the extra black of `rule` to a black level of channel `c`.
float ApplyExtraBlack(const SensorBlackRule& rule, int c, float black);

// Metadata white balance without automatic balancing. `blackOverride` (four
// values) may be null; `white` holds the four channel white levels;
// (row, column) is the reference position for the pattern black.
void BuildMetadataChannelScaling(SensorChannelScaling& out, const libraw_colordata_t& color,
                                 const SensorBlackRule& rule, const float* blackOverride,
                                 const std::array<float, 4>& white, int colorCount, int row, int column);

// The largest value a scaled sample can reach: the clamp ceiling of
// sensor-clean decodes. At least 1.
float MaxScaledValue(const libraw_colordata_t& color, const SensorBlackRule& rule, const SensorChannelScaling& scaling);

// Image gain of the Leaf Credo 40 ("Leaf Credo 40"); 1 for every other camera.
float LeafCredoGain(std::string_view makeModel, float black, float maximum);

// Multiplies the channels of a CV_32FC3 RGB image by the Phase One IQ150
// gains when `makeModel` is "Phase One IQ150". Returns whether it did.
bool ApplyPhaseOneIq150Gains(std::string_view makeModel, cv::Mat& image);

inline constexpr std::string_view kPhaseOneIq3TrichromaticModel = "Phase One IQ3 100MP Trichr";
// Row-major 3x3 matrix of the IQ3 Trichromatic post-operation (gains 1).
extern const std::array<double, 9> kPhaseOneIq3TrichromaticMatrix;

}  // namespace vell

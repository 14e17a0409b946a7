#include "engine/input/mosaic/sensor_channel_scaling.h"

#include <algorithm>
#include <opencv2/core.hpp>

namespace vell {
namespace {

float PatternBlack(const libraw_colordata_t& color, int row, int column) {
  const unsigned rows = color.cblack[4];
  const unsigned columns = color.cblack[5];
  if (rows == 0 || columns == 0) return 0.0f;
  const unsigned r = static_cast<unsigned>(row < 0 ? -row : row) % rows;
  const unsigned c = static_cast<unsigned>(column < 0 ? -column : column) % columns;
  const std::uint64_t index = std::uint64_t{c} + std::uint64_t{columns} * r;
  if (index >= kBlackPatternLimit) return 0.0f;
  return static_cast<float>(color.cblack[6 + index]);
}

float MaxOf(const std::array<float, 4>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

float ApplyExtraBlack(const SensorBlackRule& rule, int c, float black) {
  if (!rule.hasExtraBlack) return black;
  return rule.extraBlackIsFloor ? std::max(black, rule.extraBlack[c]) : black + rule.extraBlack[c];
}

float SensorBlack(const libraw_colordata_t& color, const SensorBlackRule& rule, int c, int row, int column) {
  c &= 3;
  float black;
  if (rule.hasBlackOverride) {
    black = rule.blackOverride[c];
  } else {
    black = static_cast<float>(color.black) + static_cast<float>(color.cblack[c]) + PatternBlack(color, row, column);
  }
  return ApplyExtraBlack(rule, c, black);
}

void BuildMetadataChannelScaling(SensorChannelScaling& out, const libraw_colordata_t& color,
                                 const SensorBlackRule& rule, const float* blackOverride,
                                 const std::array<float, 4>& white, int colorCount, int row, int column) {
  out = SensorChannelScaling{};
  for (int c = 0; c < 4; ++c) {
    out.black[c] = blackOverride != nullptr ? blackOverride[c] : SensorBlack(color, rule, c, row, column);
  }

  std::array<float, 4> gains{};
  if (color.cam_mul[0] > 0.0f && color.cam_mul[2] > 0.0f) {
    for (int c = 0; c < 4; ++c) gains[c] = color.cam_mul[c];
    if (color.cam_mul[3] == 0.0f) {
      gains[3] = colorCount < 4 ? color.cam_mul[1] : 1.0f;
    } else if (colorCount <= 3) {
      gains[1] = gains[3] = (color.cam_mul[1] + color.cam_mul[3]) / 2.0f;
    }
  } else {
    for (int c = 0; c < 3; ++c) gains[c] = color.pre_mul[c] > 0.0f ? color.pre_mul[c] : 1.0f;
    if (color.pre_mul[3] > 0.0f) {
      gains[3] = color.pre_mul[3];
      if (colorCount <= 3) gains[1] = gains[3] = (gains[1] + gains[3]) / 2.0f;
    } else {
      gains[3] = 1.0f;
      if (colorCount < 4) gains[1] = gains[3] = (gains[1] + 1.0f) / 2.0f;
    }
  }
  const float gainMax = std::max(MaxOf(gains), 1e-12f);
  for (int c = 0; c < 4; ++c) out.whiteBalance[c] = gains[c] / gainMax;
  out.source = kScalingSourceMetadataNoAuto;

  std::array<float, 4> applied = out.whiteBalance;
  if (applied[3] == 0.0f) {
    applied[3] = colorCount <= 3 ? applied[1] : 1.0f;
  } else if (colorCount <= 3) {
    applied[1] = applied[3] = (applied[1] + applied[3]) / 2.0f;
  }
  const float whiteMax = MaxOf(white);
  const bool whitesEqual = white[0] == white[1] && white[1] == white[2] && white[2] == white[3];
  if (!whitesEqual && whiteMax > 0.0f) {
    for (int c = 0; c < 4; ++c) applied[c] *= white[c] / whiteMax;
  }
  const float appliedMax = std::max(MaxOf(applied), 1e-12f);
  for (int c = 0; c < 4; ++c) out.appliedBalance[c] = applied[c] / appliedMax;

  for (int c = 0; c < 4; ++c) out.scale[c] = out.appliedBalance[c] / std::max(white[c] - out.black[c], 1.0f);
  const float smallest = *std::min_element(out.scale.begin(), out.scale.end());
  out.scaleSpread = smallest > 0.0f ? MaxOf(out.scale) / smallest : 1.0f;
}

float MaxScaledValue(const libraw_colordata_t& color, const SensorBlackRule& rule, const SensorChannelScaling& scaling) {
  float patternMinimum = 0.0f;
  const std::uint64_t count = std::uint64_t{color.cblack[4]} * color.cblack[5];
  if (count >= 1 && count <= kBlackPatternLimit) {
    patternMinimum = static_cast<float>(*std::min_element(color.cblack + 6, color.cblack + 6 + count));
  }
  float result = 1.0f;
  for (int c = 0; c < 4; ++c) {
    float black = rule.hasBlackOverride
                      ? rule.blackOverride[c]
                      : static_cast<float>(color.black) + static_cast<float>(color.cblack[c]) + patternMinimum;
    black = ApplyExtraBlack(rule, c, black);
    result = std::max(result, scaling.scale[c] * std::max(65535.0f - black, 0.0f));
  }
  return result;
}

float LeafCredoGain(std::string_view makeModel, float black, float maximum) {
  if (makeModel != "Leaf Credo 40") return 1.0f;
  return maximum > black + 16.0f ? maximum / 15825.0f : 4.141232f;
}

bool ApplyPhaseOneIq150Gains(std::string_view makeModel, cv::Mat& image) {
  if (makeModel != "Phase One IQ150" || image.empty() || image.type() != CV_32FC3) return false;
  cv::multiply(image, cv::Scalar(0.6097546, 1.0000829, 2.081756), image);
  return true;
}

const std::array<double, 9> kPhaseOneIq3TrichromaticMatrix = {
    0.7001809267,  -0.1344432011, -0.3561084169,  //
    0.02507006204, 0.9567537901,  -0.2729182716,  //
    -0.0363489123, 0.4378675662,  3.477103197,
};

}  // namespace vell

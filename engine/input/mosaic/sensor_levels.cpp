#include "engine/input/mosaic/sensor_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <libraw/libraw.h>

#include "foundation/environment_switches.h"

namespace vell {
namespace {

constexpr double kNormFloor = 1e-12;

void NormaliseByLargest(std::array<float, 4>& values) {
  const double largest = std::max<double>(*std::max_element(values.begin(), values.end()), kNormFloor);
  for (float& v : values) v = static_cast<float>(v / largest);
}

int ColorCount(const SensorLevelSource& source) { return source.colors < 1 ? 3 : source.colors; }

int SiteColor(const SensorLevelSource& source, int row, int column) {
  return source.siteColor ? source.siteColor(row, column) : 0;
}

struct PhaseOneBack {
  const char* id;
  float green;
  float blue;
};
constexpr PhaseOneBack kPhaseOneBacks[] = {
    {"Phase One IQ150", 0.357498f, 0.449314f},
    {"Phase One iXU-RS1000 NIR", 0.27808f, 0.46389f},
    {"Phase One IQ3 100MP Trichr", 0.410666f, 0.456044f},
};

bool ContentAutoWanted(const std::string& cameraId) {
  return EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB") ||
         cameraId.find("Pentax K-3 Mark III") != std::string::npos ||
         cameraId.find("PENTAX K-3 Mark III") != std::string::npos;
}

// Reciprocal mean levels over unclipped, lit 8 x 8 blocks; false when a
// colour has no usable statistics.
bool ContentMultipliers(const SensorLevelSource& source, const std::array<float, 4>& black,
                        const std::array<float, 4>& white, const std::uint16_t* raw, const SensorWindow& window,
                        int stride, std::array<float, 4>& m) {
  std::array<std::int64_t, 4> count{};
  std::array<double, 4> sum{};
  const int bottom = window.top + window.height;
  const int right = window.left + window.width;
  for (int by = window.top; by < bottom; by += 8) {
    for (int bx = window.left; bx < right; bx += 8) {
      std::array<float, 4> blockSum{};
      std::array<std::int64_t, 4> blockCount{};
      bool rejected = false;
      for (int row = by; row < std::min(by + 8, bottom); ++row) {
        const std::uint16_t* line = raw + static_cast<std::ptrdiff_t>(row) * stride;
        for (int col = bx; col < std::min(bx + 8, right); ++col) {
          const int c = SiteColor(source, row, col);
          if (c < 0 || c > 3) continue;
          ++blockCount[c];
          const float v = line[col];
          if (v > white[c] - 25.0f || v < black[c] + 8.0f) rejected = true;
          if (!rejected) blockSum[c] += v;
        }
      }
      for (int c = 0; c < 4; ++c) {
        if (rejected) continue;
        count[c] += blockCount[c];
        sum[c] += blockSum[c];
      }
    }
  }
  for (int c = 0; c < 4; ++c) {
    const double net = sum[c] - static_cast<double>(black[c]) * static_cast<double>(count[c]);
    if (!(net > 0.0) || count[c] <= 0) return false;
    m[c] = static_cast<float>(static_cast<double>(count[c]) / net);
  }
  if (ColorCount(source) < 4) m[1] = m[3] = (m[1] + m[3]) / 2.0f;
  NormaliseByLargest(m);
  return true;
}

std::array<float, 4> MetadataMultipliers(const SensorLevelSource& source, const std::array<float, 4>& black) {
  const libraw_colordata_t& color = *source.color;
  const int n = ColorCount(source);
  std::array<double, 4> sum{};
  std::array<std::int64_t, 4> count{};
  if (source.filters != 0) {
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const int c = SiteColor(source, i, j);
        if (c < 0 || c > 3) continue;
        const double d = static_cast<double>(color.white[i][j]) - black[c];
        if (d > 0.0) {
          sum[c] += d;
          ++count[c];
        }
      }
    }
  }
  std::array<float, 4> m{};
  bool fourthMissing = false;
  if (sum[0] > 0 && sum[1] > 0 && sum[2] > 0 && sum[3] > 0) {
    for (int c = 0; c < 4; ++c) m[c] = static_cast<float>(static_cast<double>(count[c]) / sum[c]);
  } else if (color.cam_mul[0] > 0.0f && color.cam_mul[2] > 0.0f) {
    for (int c = 0; c < 4; ++c) m[c] = color.cam_mul[c];
  } else {
    for (int c = 0; c < 3; ++c) m[c] = color.pre_mul[c] > 0.0f ? color.pre_mul[c] : 1.0f;
    fourthMissing = !(color.pre_mul[3] > 0.0f);
    m[3] = fourthMissing ? 0.0f : color.pre_mul[3];
  }
  if (fourthMissing || m[3] == 0.0f) {
    m[3] = n < 4 ? m[1] : 1.0f;
  } else if (n < 4) {
    m[1] = m[3] = (m[1] + m[3]) / 2.0f;
  }
  NormaliseByLargest(m);
  return m;
}

void FinishScale(SensorLevels& out, const std::array<float, 4>& white) {
  for (int c = 0; c < 4; ++c) out.scale[c] = out.appliedBalance[c] / std::max(white[c] - out.black[c], 1.0f);
  const float smallest = *std::min_element(out.scale.begin(), out.scale.end());
  const float largest = *std::max_element(out.scale.begin(), out.scale.end());
  out.scaleSpread = smallest > 0.0f ? largest / smallest : 1.0f;
}

}  // namespace

SensorLevelSource SensorLevelSourceFrom(LibRaw& raw) {
  SensorLevelSource source;
  source.color = &raw.imgdata.color;
  source.filters = raw.imgdata.idata.filters;
  source.colors = raw.imgdata.idata.colors;
  source.cameraId = std::string(raw.imgdata.idata.make) + " " + raw.imgdata.idata.model;
  source.siteColor = [&raw](int row, int column) { return raw.COLOR(row, column); };
  return source;
}

SensorBlackRule BlackRuleFor(const CameraConstants& constants) {
  SensorBlackRule rule;
  rule.hasBlackOverride = constants.hasMaskedBlack;
  rule.blackOverride = constants.maskedBlack;
  rule.hasExtraBlack = constants.black.present;
  rule.extraBlackIsFloor = constants.black.offsetEncoded;
  rule.extraBlack = constants.black.values;
  return rule;
}

float SensorBlackForChannel(const SensorLevelSource& source, const CameraConstants& constants, int channel,
                            const SensorWindow& window) {
  int siteRow = window.top;
  int siteColumn = window.left;
  if (window.width > 0 && window.height > 0 && source.filters != 0) {
    bool found = false;
    for (int r = window.top; r < window.top + std::min(window.height, 8) && !found; ++r) {
      for (int c = window.left; c < window.left + std::min(window.width, 8) && !found; ++c) {
        if (SiteColor(source, r, c) == channel) {
          siteRow = r;
          siteColumn = c;
          found = true;
        }
      }
    }
  }
  return SensorBlack(*source.color, BlackRuleFor(constants), channel, siteRow, siteColumn);
}

void ComputeSensorCleanLevels(SensorLevels& out, const SensorLevelSource& source, const CameraConstants& constants,
                              const std::array<float, 4>& white, const SensorWindow& window) {
  out = SensorLevels{};
  for (int c = 0; c < 4; ++c) out.black[c] = SensorBlackForChannel(source, constants, c, window);
  out.whiteBalance.fill(1.0f);
  out.appliedBalance.fill(1.0f);
  FinishScale(out, white);
  out.scaleSpread = 1.0f;
  out.source = kSensorLevelsSensorClean;
}

void ComputeWhiteBalanceLevels(SensorLevels& out, const SensorLevelSource& source, const CameraConstants& constants,
                               const std::array<float, 4>& white, const std::uint16_t* raw,
                               const SensorWindow& window, int stride, bool whiteBalanceFixed) {
  out = SensorLevels{};
  out.source = kSensorLevelsUnknown;
  for (int c = 0; c < 4; ++c) out.black[c] = SensorBlackForChannel(source, constants, c, window);
  const int n = ColorCount(source);

  std::array<float, 4> m{};
  bool chosen = false;
  if (!whiteBalanceFixed) {
    if (ContentAutoWanted(source.cameraId) && raw != nullptr && window.width > 0 && window.height > 0 && stride > 0 &&
        ContentMultipliers(source, out.black, white, raw, window, stride, m)) {
      out.source = kSensorLevelsContentAuto;
      chosen = true;
    }
    for (const PhaseOneBack& back : kPhaseOneBacks) {
      if (chosen || source.cameraId != back.id) continue;
      m = {1.0f, back.green, back.blue, back.green};
      NormaliseByLargest(m);
      out.source = kSensorLevelsPhaseOneTable;
      chosen = true;
    }
  }
  if (!chosen) {
    m = MetadataMultipliers(source, out.black);
    out.source = kScalingSourceMetadataNoAuto;
  }
  out.whiteBalance = m;

  std::array<float, 4> gain = m;
  if (gain[3] == 0.0f) {
    gain[3] = n >= 4 ? 1.0f : gain[1];
  } else if (n < 4) {
    gain[1] = gain[3] = (gain[1] + gain[3]) / 2.0f;
  }
  const float whiteMax = *std::max_element(white.begin(), white.end());
  const bool allEqual = white[0] == white[1] && white[1] == white[2] && white[2] == white[3];
  if (!allEqual && whiteMax > 0.0f) {
    for (int c = 0; c < 4; ++c) gain[c] *= white[c] / whiteMax;
  }
  NormaliseByLargest(gain);
  out.appliedBalance = gain;
  FinishScale(out, white);
}

bool IsSaturatedThroughout(const SensorLevelSource& source, const CameraConstants& constants,
                           const SensorLevels& levels, const std::uint16_t* raw, const SensorWindow& window,
                           int stride) {
  if (raw == nullptr || window.width <= 16 || window.height <= 16 || stride < 1) return false;
  const SensorBlackRule rule = BlackRuleFor(constants);
  int count = 0;
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  double total = 0.0;
  for (int i = 0; i < 16; ++i) {
    const int row = window.top + std::clamp(static_cast<int>(std::floor((i + 0.5) * window.height / 16.0)), 0,
                                            window.height - 1);
    for (int j = 0; j < 16; ++j) {
      const int column = window.left + std::clamp(static_cast<int>(std::floor((j + 0.5) * window.width / 16.0)),
                                                  0, window.width - 1);
      int c = source.filters == 0 ? 0 : SiteColor(source, row, column);
      if (c < 0 || c > 3) c = 0;
      const float black = SensorBlack(*source.color, rule, c, row, column);
      const float value = raw[static_cast<std::ptrdiff_t>(row) * stride + column];
      const double sample = static_cast<double>(levels.scale[c]) * std::max(value - black, 0.0f);
      if (!std::isfinite(sample)) continue;
      ++count;
      minimum = std::min(minimum, sample);
      maximum = std::max(maximum, sample);
      total += sample;
    }
  }
  if (count < 128) return false;
  if (minimum >= 1.0) return true;
  if (minimum > 0.98) return total / count > 0.995 && maximum - minimum < 1e-4;
  return false;
}

}  // namespace vell

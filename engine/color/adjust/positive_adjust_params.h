// The adjustments of a positive frame (a reversal scan or a rendered
// photograph): the identity key of its adjustment record, the flat parameter
// block built once per working source, and the two global stages that read
// the block around the local tone operator: pre-tone (white balance and
// exposure, one matrix) and post-tone (contrast, saturation, four curves).
// Everything works on linear AP1 (ACEScg), CV_32FC3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "project/records/positive_adjust.h"

namespace cv {
class Mat;
}

namespace vell {

class ApplyBackend;

// A byte layout: the compute backend uploads ranges of it to GPU buffers as
// they stand (everything from curveLut to the end as one buffer of 1036
// floats), so neither the order nor the size of the fields may change.
struct PositiveAdjustParams {
  std::uint8_t preToneEnabled = 0;
  std::uint8_t postToneEnabled = 0;
  std::array<std::uint8_t, 2> padding{};
  std::array<float, 9> preToneMatrix{};  // row-major, white balance x 2^exposure
  float contrastFactor = 0.0f;
  float contrastPivot = 0.0f;  // OKLab L of AP1 0.18 grey
  float saturationFactor = 0.0f;
  std::array<float, 3> whiteLab{};  // OKLab of AP1 (1, 1, 1)
  float shadows = 0.0f;
  float highlights = 0.0f;
  std::array<float, 9> lmsFromAp1{};
  std::array<std::uint8_t, 4> curveActive{};  // luminance, red, green, blue
  std::array<std::array<float, 256>, 4> curveLut{};
  std::array<float, 9> ap1FromLms{};
  std::array<float, 3> whiteLabTail{};
};

static_assert(sizeof(PositiveAdjustParams) == 4256);
static_assert(offsetof(PositiveAdjustParams, preToneEnabled) == 0);
static_assert(offsetof(PositiveAdjustParams, postToneEnabled) == 1);
static_assert(offsetof(PositiveAdjustParams, padding) == 2);
static_assert(offsetof(PositiveAdjustParams, preToneMatrix) == 4);
static_assert(offsetof(PositiveAdjustParams, contrastFactor) == 40);
static_assert(offsetof(PositiveAdjustParams, contrastPivot) == 44);
static_assert(offsetof(PositiveAdjustParams, saturationFactor) == 48);
static_assert(offsetof(PositiveAdjustParams, whiteLab) == 52);
static_assert(offsetof(PositiveAdjustParams, shadows) == 64);
static_assert(offsetof(PositiveAdjustParams, highlights) == 68);
static_assert(offsetof(PositiveAdjustParams, lmsFromAp1) == 72);
static_assert(offsetof(PositiveAdjustParams, curveActive) == 108);
static_assert(offsetof(PositiveAdjustParams, curveLut) == 112);
static_assert(offsetof(PositiveAdjustParams, ap1FromLms) == 4208);
static_assert(offsetof(PositiveAdjustParams, whiteLabTail) == 4244);

// Stage numbers of ApplyPositiveAdjustStage; any other value is post-tone.
inline constexpr int kPositivePreToneStage = 0;
inline constexpr int kPositivePostToneStage = 1;
// Execution values: 0 asks the backend first; any other value stays on the CPU.
inline constexpr int kPositiveExecutionGpu = 0;
inline constexpr int kPositiveExecutionCpu = 1;

// The tone curves act on an encoded value: log2(1 + 4096 v) / log2(4097)
// over 0..1, continued linearly below 0 with the slope at 0.
inline constexpr float kPositiveCurveLogRange = 12.000352f;  // log2(4097)
inline constexpr float kPositiveCurveLinearSlope = 0.0020307642f;
inline constexpr float kPositiveCurveOffset = 1.0f / 4096.0f;
float EncodePositiveCurveValue(float v);
float DecodePositiveCurveValue(float x);
// A linear value y >= 1 under a table whose last entry is not 1.
float ExtendPositiveCurveAboveOne(const std::array<float, 256>& table, float y);

// True when a curve is neither empty nor exactly (0,0), (1,1).
bool IsActivePositiveCurve(const AdjustCurve& curve);

// 64 lower-case hex digits that change exactly when a value affecting the
// result changes; empty for a record ValidatePositiveAdjust refuses.
std::string BuildPositiveAdjustKey(const PositiveAdjust& adjust);

// Empty when ValidatePositiveAdjust refuses the record; its reason is then
// left in `reason` (cleared on entry) when one is given.
std::optional<PositiveAdjustParams> BuildPositiveAdjustParams(const PositiveAdjust& adjust,
                                                              std::string* reason = nullptr);

// Runs one stage over a CV_32FC3 image. A disabled stage makes `output` a
// shallow reference to `input`. Execution 0 asks the backend and returns its
// answer when it takes the work; the CPU road (a declining backend, or any
// other execution value) writes a new image and returns true. False for an
// enabled stage over an image that is not CV_32FC3.
bool ApplyPositiveAdjustStage(const cv::Mat& input, const PositiveAdjustParams& params, int stage,
                              ApplyBackend& backend, int execution, cv::Mat& output);

// The post-tone stage for one pixel.
std::array<float, 3> ApplyPositivePostTonePixel(const PositiveAdjustParams& params, float r, float g, float b);

}  // namespace vell

// The flat parameter block a frame's adjustments become once per render, and
// the CPU operations that apply its pieces. Every consumer (film apply,
// previews, export, the GPU adjust kernels) reads only this block.
#pragma once

#include "engine/color/aces_color.h"
#include "project/records/frame_adjust.h"

#include <array>
#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

namespace vell {

// Plain value without pointers; the field order and member names are shared
// with the GPU adjust parameter block.
struct AdjustmentToneParams {
  std::uint8_t identity = 1;
  std::array<float, 3> densityOffset{0.0f, 0.0f, 0.0f};
  float densityGainFactor = 1.0f;
  float sat_factor = 1.0f;
  std::uint8_t enabled = 0;
  std::array<float, 9> cat{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  float exp_scale = 1.0f;
  float exposure_highlight_comp = 0.0f;
  float exposure_highlight_shoulder = 0.0f;
  float exposure_white_contact = 0.0f;
  std::array<float, 3> toneEqualizer{0.0f, 0.0f, 0.0f};
  std::uint8_t tone_enabled = 0;
  float contrast_factor = 1.0f;
  float slope = 1.0f;
  float black = 0.0f;
  float shadow = 0.0f;
  float highlight = 0.0f;
  std::uint8_t displayCurveActive = 0;
  std::uint8_t densityCurveActive = 0;
  std::array<std::array<float, 256>, 4> curveTables{};  // master, R, G, B
  std::array<float, 360> hueTable{};
};

static_assert(sizeof(AdjustmentToneParams) == 5656, "the GPU parameter block layout depends on this size");

struct MonotoneCurveSpline {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> tangents;  // one per knot when there are at least two knots
};

ToneBlock ToneBlockOf(const AdjustmentToneParams& params);

// True when every field the builder reads is neutral (tone-equalizer values
// do not count).
bool IsNeutralFrameAdjust(const FrameAdjust& adjust);

AdjustmentToneParams BuildAdjustmentToneParams(const FrameAdjust& adjust);

MonotoneCurveSpline BuildMonotoneCurveSpline(const AdjustCurve& points);
// A curve acts unless it is empty, (0,0)-(1,1) within 1e-6, or keeps fewer
// than two knots.
bool IsActiveAdjustCurve(const AdjustCurve& points);
// The curve at x (an inactive curve is the identity).
float EvaluateAdjustCurve(const AdjustCurve& points, float x);
void BuildCurveTable256(const AdjustCurve& points, std::array<float, 256>& out);
std::vector<float> SampleAdjustCurve(const AdjustCurve& points, int n);

// Table lookup shared by the curve operations: v + (table(clamp(v)) - clamp(v)).
float LookupCurveTable(const std::array<float, 256>& table, float v);

void EvaluateDensityCurveLut(float& r, float& g, float& b, const AdjustmentToneParams& params, float lo, float hi);
// The same over `count` pixels held in three channel planes, each pixel as
// EvaluateDensityCurveLut moves it.
void EvaluateDensityCurvePlanes(float* r, float* g, float* b, int count, const AdjustmentToneParams& params,
                                float lo, float hi);

// The image operations return false, leaving the image untouched, when they
// have work to do and the image is not CV_32FC3.
bool ApplyDensityBalanceCodes(cv::Mat& image, const AdjustmentToneParams& params, float codeScale,
                              float codePivot);
bool ApplyDisplayLegacyCurves(cv::Mat& image, const AdjustmentToneParams& params);
bool ApplyPrimaryAdjustments(cv::Mat& image, const AdjustmentToneParams& params);

// The per-pixel parts of ApplyPrimaryAdjustments on rows of a CV_32FC3
// image (the caller checks the type and `enabled`), for passes that fuse them
// with other steps: white balance, exposure and the reference gamut
// compression come before the tone equalizer; contrast, tone and saturation
// after it.
void ApplyPrimaryBeforeToneEqualizer(cv::Mat& rows, const AdjustmentToneParams& params);
void ApplyPrimaryAfterToneEqualizer(cv::Mat& rows, const AdjustmentToneParams& params);

}  // namespace vell

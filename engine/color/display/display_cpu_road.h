// The CPU steps of a display route, run as fused row passes: one pass up to
// the tone equalizer (which needs the whole image), one after it. On the
// exact road every step computes what it computes alone, bit for bit; the
// preview road lets a baked table stand for the display transforms (over
// ADX code values, or over scene-linear values through a log shaper after
// the scene transform), a table for the gamut safety's chroma limit, the
// gain table for the balanced shadow hold, and a reduced guide with a gain
// table for the tone equalizer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/color/display/display_road.h"
#include "engine/color/display/highlight_shoulder.h"
#include "engine/color/ocio/ocio_transform.h"

namespace cv {
class Mat;
}

namespace vell {

struct AdjustmentToneParams;
struct BalancedShadowGainLut;

// A CPU conversion of the chain and its identity key.
struct DisplayCpuTransform {
  OcioConstCpuProcessorPtr processor;
  std::string key;
};

// The steps, in the order they run; an unset step is skipped.
struct DisplayCpuSteps {
  std::optional<HighlightShoulderSettings> shoulder;
  // ADX -> working space; without it the display transforms take ADX code
  // values.
  std::optional<DisplayCpuTransform> sceneTransform;
  const AdjustmentToneParams* primary = nullptr;  // primary adjustments, when on
  const BalancedShadowGainLut* shadowHold = nullptr;
  std::vector<DisplayCpuTransform> displayTransforms;
  const AdjustmentToneParams* displayCurves = nullptr;  // legacy display curves, when active
  bool gamutSafety = false;
  int safetyGamut = 0;
  int safetyTransfer = 1;
};

// Runs the steps in place on a CV_32FC3 image (an empty image stays empty).
void RunDisplayCpuSteps(cv::Mat& image, const DisplayCpuSteps& steps, DisplayRoad road);

// The preview road's display transforms alone on a CV_32FC3 image of
// scene-linear values, as RunDisplayCpuSteps reads them after a scene
// transform (for measuring the step by itself).
void ApplyPreviewSceneDisplayTransforms(cv::Mat& image, const std::vector<DisplayCpuTransform>& transforms);

}  // namespace vell

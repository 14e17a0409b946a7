#include "engine/color/display/display_cpu_road.h"

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/baked_color_table.h"
#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/display/fused_row_pass.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/adjust/tone_equalizer.h"

#include <OpenColorIO/OpenColorIO.h>
#include <opencv2/core.hpp>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace vell {
namespace {

// Lattice points per axis of the preview display table: 129 keeps the
// display transform within ΔE2000 0.25 of the exact one over the ADX code
// cube, after the gamut safety; 65 does not (up to 0.45 before it).
constexpr int kDisplayTableSize = 129;
// Display values the table may give: any channel below this (encoded) marks
// a colour at the gamut's edge, where the gamut safety magnifies small
// differences (a red of 0.0016 instead of 0.00015 in a pure blue moves it by
// ΔE2000 1.9); those pixels take the exact transform.
constexpr float kAcceptLow = 0.02f;

// A table's cache key: its parts one per line.
std::string TableKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view part : parts) {
    key.append(part);
    key.push_back('\n');
  }
  return key;
}

std::string ShoulderKey(const HighlightShoulderSettings& h) {
  return TableKey({"shoulder", std::to_string(h.start), std::to_string(h.width), std::to_string(h.ceiling),
                   std::to_string(h.softClipToOne)});
}

std::string TransformKey(const DisplayCpuTransform& t) {
  // The processor's own identity too: a key names a conversion, the cache
  // identity its ops and tables as they were loaded.
  return TableKey({t.key, t.processor != nullptr ? t.processor->getCacheID() : "none"});
}

void ApplyTransforms(const std::vector<DisplayCpuTransform>& transforms, cv::Mat& image) {
  for (const DisplayCpuTransform& t : transforms) ApplyOcioCpuInPlace(t.processor, image);
}

// The exact steps: every step as it runs alone.
void AddExactDisplaySteps(const DisplayCpuSteps& s, std::vector<RowPassStep>& steps) {
  for (const DisplayCpuTransform& t : s.displayTransforms) {
    steps.push_back([&t](cv::Mat& rows, int) { ApplyOcioCpuInPlace(t.processor, rows); });
  }
  if (s.displayCurves != nullptr) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyDisplayLegacyCurves(rows, *s.displayCurves); });
  }
  if (s.gamutSafety) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyDisplayGamutSafetyCpu(rows, s.safetyGamut, s.safetyTransfer); });
  }
}

// The step that reads the display transforms from their table (baked on
// first use), with the highlight shoulder before them when given.
RowPassStep PreviewDisplayTableStep(const std::vector<DisplayCpuTransform>& transforms,
                                    const HighlightShoulderSettings* shoulder, bool sceneLinear) {
  const ColorTableDomain domain = sceneLinear ? ColorTableDomain::kSceneLinear : ColorTableDomain::kUnitCube;
  std::string key = TableKey({"display", std::to_string(kDisplayTableSize), std::to_string(static_cast<int>(domain)),
                              std::to_string(kAcceptLow)});
  if (shoulder != nullptr) key.append(ShoulderKey(*shoulder));
  for (const DisplayCpuTransform& t : transforms) key.append(TransformKey(t));
  ExactColorConversion exact = [&transforms, shoulder](cv::Mat& image) {
    if (shoulder != nullptr) ApplyHighlightShoulder(image, *shoulder);
    ApplyTransforms(transforms, image);
  };
  std::shared_ptr<const BakedColorTable> table =
      BakedColorTable::Cached(key, kDisplayTableSize, exact, kAcceptLow, 1.0f, domain);
  return [table, exact](cv::Mat& rows, int) { table->Apply(rows, exact); };
}

// The preview's display steps: the display transforms from a table (with
// the highlight shoulder before them when they take ADX code values), the
// display curves exactly, then the gamut safety with its chroma limit from a
// table. The safety stays out of the table: a 3D table of it misses by
// ΔE2000 2.5 even with 129 points.
//
// After a scene transform the table's axes are scene-linear, through the
// ACEScct shaper. Results with a channel below kAcceptLow, and cells where
// the transforms clip some corners only, take the exact transforms.
void AddPreviewDisplaySteps(const DisplayCpuSteps& s, bool shoulderInTable, std::vector<RowPassStep>& steps) {
  if (s.displayTransforms.empty()) {
    if (shoulderInTable) {
      steps.push_back([settings = *s.shoulder](cv::Mat& rows, int) { ApplyHighlightShoulder(rows, settings); });
    }
    AddExactDisplaySteps(s, steps);
    return;
  }
  const HighlightShoulderSettings* shoulder = shoulderInTable ? &*s.shoulder : nullptr;
  steps.push_back(PreviewDisplayTableStep(s.displayTransforms, shoulder, s.sceneTransform.has_value()));
  if (s.displayCurves != nullptr) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyDisplayLegacyCurves(rows, *s.displayCurves); });
  }
  if (s.gamutSafety) {
    PrepareDisplayGamutSafetyPreview();
    steps.push_back(
        [&s](cv::Mat& rows, int) { ApplyDisplayGamutSafetyPreview(rows, s.safetyGamut, s.safetyTransfer); });
  }
}

}  // namespace

void ApplyPreviewSceneDisplayTransforms(cv::Mat& image, const std::vector<DisplayCpuTransform>& transforms) {
  if (image.empty() || transforms.empty()) {
    return;
  }
  RunFusedRowPass(image, {PreviewDisplayTableStep(transforms, nullptr, true)});
}

void RunDisplayCpuSteps(cv::Mat& image, const DisplayCpuSteps& s, DisplayRoad road) {
  if (image.empty()) {
    return;
  }
  const bool preview = road == DisplayRoad::kPreview;
  const bool toneEqualizer = s.primary != nullptr && IsToneEqualizerActive(s.primary->toneEqualizer);

  // On the preview road a shoulder right before the display transforms
  // joins their table.
  const bool shoulderInTable = preview && s.shoulder && !s.sceneTransform;
  std::vector<RowPassStep> steps;
  if (s.shoulder && !shoulderInTable) {
    steps.push_back([settings = *s.shoulder](cv::Mat& rows, int) { ApplyHighlightShoulder(rows, settings); });
  }
  if (s.sceneTransform) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyOcioCpuInPlace(s.sceneTransform->processor, rows); });
  }
  if (s.primary != nullptr) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyPrimaryBeforeToneEqualizer(rows, *s.primary); });
  }

  std::unique_ptr<ToneEqualizerGuide> guide;
  if (toneEqualizer) {
    // The guide needs the whole image: the first pass ends here.
    cv::Mat norms;
    if (!preview) {
      norms.create(image.rows, image.cols, CV_32FC1);
      steps.push_back([&norms](cv::Mat& rows, int firstRow) {
        for (int y = 0; y < rows.rows; ++y) {
          const float* c = rows.ptr<float>(y);
          float* n = norms.ptr<float>(firstRow + y);
          for (int x = 0; x < rows.cols; ++x) n[x] = ToneEqualizerNorm(c[3 * x], c[3 * x + 1], c[3 * x + 2]);
        }
      });
    }
    RunFusedRowPass(image, steps);
    steps.clear();
    guide = std::make_unique<ToneEqualizerGuide>(
        preview ? ToneEqualizerGuide::Preview(image, s.primary->toneEqualizer)
                : ToneEqualizerGuide::FromNorms(norms, s.primary->toneEqualizer));
    steps.push_back([&guide](cv::Mat& rows, int firstRow) { guide->ApplyRows(rows, firstRow); });
  }
  if (s.primary != nullptr) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyPrimaryAfterToneEqualizer(rows, *s.primary); });
  }
  if (s.shadowHold != nullptr) {
    if (preview) {
      steps.push_back([&s](cv::Mat& rows, int) { ApplyBalancedShadowGainTable(rows, *s.shadowHold); });
    } else {
      steps.push_back([&s](cv::Mat& rows, int) { ApplyBalancedShadowHold(rows, s.shadowHold->strength); });
    }
  }
  if (preview) {
    AddPreviewDisplaySteps(s, shoulderInTable, steps);
  } else {
    AddExactDisplaySteps(s, steps);
  }
  RunFusedRowPass(image, steps);
}

}  // namespace vell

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

// The display transforms: exact, or on the preview road a table baked from
// them when they take ADX code values (the plain routes). After the scene
// transform they take scene-linear values, where a table on a log2 shaper
// stays above ΔE2000 0.3 once the gamut safety has moved its errors (0.99
// with 129 points): those routes keep the exact transforms. The display
// curves follow exactly; the gamut safety keeps its per-pixel formula (a
// 3D table of it misses by ΔE2000 2.5 even with 129 points) with its chroma
// limit read from a table on the preview road.
void AddDisplaySteps(const DisplayCpuSteps& s, DisplayRoad road, std::vector<RowPassStep>& steps) {
  if (road == DisplayRoad::kExact || s.displayTransforms.empty() || s.sceneTransform) {
    for (const DisplayCpuTransform& t : s.displayTransforms) {
      steps.push_back([&t](cv::Mat& rows, int) { ApplyOcioCpuInPlace(t.processor, rows); });
    }
  } else {
    std::string key = TableKey({"display", std::to_string(kDisplayTableSize), std::to_string(kAcceptLow)});
    // The processors' own identities too: a key names a conversion, the
    // cache identity its ops and tables as they were loaded.
    for (const DisplayCpuTransform& t : s.displayTransforms) {
      key.append(TableKey({t.key, t.processor != nullptr ? t.processor->getCacheID() : "none"}));
    }
    ExactColorConversion exact = [&s](cv::Mat& image) {
      for (const DisplayCpuTransform& t : s.displayTransforms) ApplyOcioCpuInPlace(t.processor, image);
    };
    std::shared_ptr<const BakedColorTable> table =
        BakedColorTable::Cached(key, kDisplayTableSize, exact, kAcceptLow, 1.0f);
    steps.push_back([table, exact](cv::Mat& rows, int) { table->Apply(rows, exact); });
  }
  if (s.displayCurves != nullptr) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyDisplayLegacyCurves(rows, *s.displayCurves); });
  }
  if (s.gamutSafety && road == DisplayRoad::kPreview) {
    PrepareDisplayGamutSafetyPreview();
    steps.push_back(
        [&s](cv::Mat& rows, int) { ApplyDisplayGamutSafetyPreview(rows, s.safetyGamut, s.safetyTransfer); });
  } else if (s.gamutSafety) {
    steps.push_back([&s](cv::Mat& rows, int) { ApplyDisplayGamutSafetyCpu(rows, s.safetyGamut, s.safetyTransfer); });
  }
}

}  // namespace

void RunDisplayCpuSteps(cv::Mat& image, const DisplayCpuSteps& s, DisplayRoad road) {
  if (image.empty()) {
    return;
  }
  const bool preview = road == DisplayRoad::kPreview;
  const bool toneEqualizer = s.primary != nullptr && IsToneEqualizerActive(s.primary->toneEqualizer);

  std::vector<RowPassStep> steps;
  if (s.shoulder) {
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
  AddDisplaySteps(s, road, steps);
  RunFusedRowPass(image, steps);
}

}  // namespace vell

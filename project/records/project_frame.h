// Everything a project keeps for one frame: where its image comes from and
// what that file was when committed, its geometry, its per-frame overrides of
// roll settings, its adjustments (negative or, for reversal film, positive),
// density anchors, automatic gate evidence, colour-chart marks, perforation
// lighting, healing strokes and display choices. A plain value: the
// controller edits a copy and stores it back; workers receive copies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/records/auto_gate_record.h"
#include "project/records/density_anchor.h"
#include "project/records/display_view_table.h"
#include "project/records/frame_adjust.h"
#include "project/records/healing_stroke.h"
#include "project/records/lens_correction_settings.h"
#include "project/records/perforation_samples.h"
#include "project/records/positive_adjust.h"
#include "project/records/stitch_input.h"

namespace vell {

// Per-frame override of a roll policy.
enum class FrameProcessOverride : std::uint8_t {
  kInherit = 0,  // the roll's policy applies
  kOff = 1,
  kOn = 2,
};

// The stitch a frame was prepared from; `segment` is 0 or 1 for a
// disconnected recipe (which part the frame shows), -1 for a connected one.
struct FrameStitchBinding {
  StitchInput recipe;
  std::int32_t segment = -1;

  friend bool operator==(const FrameStitchBinding&, const FrameStitchBinding&) = default;
};

inline constexpr std::int32_t kDefaultDisplayView = kDisplayViewKestrineStandard;

struct ProjectFrame {
  std::string workspaceFrameId;  // identity on the light-table workspace
  LensCorrectionSettings lensCorrection;
  std::string path;  // source image, as stored
  std::optional<FrameStitchBinding> stitchInput;
  // Committed source: what the source file was when the frame was added.
  std::string sha256;
  std::string fileIdentity;  // "<device hex>:<file number hex>"
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  AutoGateRecord autoGate;
  bool flip = false;   // vertical
  bool hflip = false;  // horizontal
  std::int32_t rotate = 0;  // clockwise quarter turns, 0..3
  // The frame's own gate: insets in percent (top, bottom, left, right) in the
  // source's orientation, applied only when `cropOverride` is set.
  std::array<float, 4> crop{16.5f, 16.5f, 13.5f, 13.5f};
  float cropRotation = 0.0f;
  bool cropOverride = false;
  bool compCropOn = false;
  std::array<float, 4> compCrop{0.0f, 0.0f, 1.0f, 1.0f};  // x, y, width, height (normalised)
  float compRotation = 0.0f;
  std::string compAspect = "free";
  bool selected = false;
  bool colorChartReference = false;
  std::optional<std::array<double, 8>> manualColorChart;  // x1, y1 .. x4, y4 (photo fractions)
  bool excludeFromRollCalibration = false;
  std::string demask;  // per-frame mask-removal setting; empty for none
  std::optional<bool> perFrameAutoExposure;
  DensityAnchorPair densityAnchors;
  FrameProcessOverride neutralAdxInverseOverride = FrameProcessOverride::kInherit;
  FrameProcessOverride blackWhiteFilmCurveOverride = FrameProcessOverride::kInherit;
  FrameAdjust adjust;
  std::optional<PositiveAdjust> positiveAdjust;  // reversal projects only
  std::int32_t displayView = kDefaultDisplayView;
  bool hdrLook = false;
  PerforationSamples perforation;
  std::vector<HealingStroke> healingStrokes;  // at most 512
  std::string userViewId;
  std::string sceneLookId;
  std::string displayLookId;

  friend bool operator==(const ProjectFrame&, const ProjectFrame&) = default;

  // A negative frame carries no positive adjustment. A reversal frame
  // carries its edits only there: a neutral negative adjustment without
  // curve edits, a valid positive adjustment if any, no mask removal, no
  // density anchors, no view or look ids, display view 0, 1 or 19, no
  // process overrides and no per-frame automatic exposure.
  static bool MatchesAdjustmentDomain(const ProjectFrame& f, bool reversal) {
    if (!reversal) return !f.positiveAdjust.has_value();
    if (!FrameAdjust::IsNeutral(f.adjust) || FrameAdjust::HasCurveEdits(f.adjust)) return false;
    if (f.positiveAdjust && !ValidatePositiveAdjust(*f.positiveAdjust)) return false;
    if (!f.demask.empty()) return false;
    if (f.densityAnchors.dmin || f.densityAnchors.dmax) return false;
    if (!f.userViewId.empty() || !f.sceneLookId.empty() || !f.displayLookId.empty()) return false;
    if (f.displayView != kDisplayViewOpenDrt && f.displayView != kDisplayViewAcesSdr &&
        f.displayView != kDefaultDisplayView) {
      return false;
    }
    if (f.neutralAdxInverseOverride != FrameProcessOverride::kInherit ||
        f.blackWhiteFilmCurveOverride != FrameProcessOverride::kInherit) {
      return false;
    }
    return !f.perFrameAutoExposure.has_value();
  }
};

}  // namespace vell

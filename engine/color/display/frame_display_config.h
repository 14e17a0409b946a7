// The per-frame display configuration the display chain follows. Built by
// the controller for the frame's display view; shared transforms are
// read-only once built.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/color/output/positive_output_target.h"
#include "project/records/display_view_table.h"

namespace vell {

struct OcioTransform;
struct OcioConfigHandle;
struct UserLutTransform;
struct BalancedShadowGainLut;

struct FrameDisplayConfig {
  std::shared_ptr<const OcioTransform> displayTransform;  // display view processor (ADX in)
  std::uint32_t cpuOnly = 0;
  std::uint8_t requireGpu = 0;
  std::uint32_t displayViewId = kDisplayViewKestrineStandard;
  std::shared_ptr<const BalancedShadowGainLut> shadowHold;
  std::uint8_t hdrBase = 0;
  std::shared_ptr<const OcioTransform> hdrBaseTail;
  std::shared_ptr<const UserLutTransform> hdrBaseViewTail;
  std::uint8_t gamutSafety = 1;
  std::uint32_t safetyGamut = 0;
  std::uint32_t safetyTransfer = 1;
  std::uint8_t displayCurve = 1;
  std::int32_t hdrPeakNits = 0;
  std::uint8_t hdrOutput = 0;
  std::uint8_t cineonMonitor = 0;
  std::shared_ptr<const OcioConfigHandle> cineonConfig;
  float viewerGamma = 1.0f;
  std::shared_ptr<const OcioTransform> cineonOutputTransform;
  std::uint8_t cineonNeedsOutputTransform = 0;
  std::shared_ptr<const OcioTransform> cscTransform;   // ADX10 -> ACEScg
  std::shared_ptr<const OcioTransform> viewTransform;  // ACEScg -> display
  std::shared_ptr<const UserLutTransform> userLutScene;
  std::shared_ptr<const UserLutTransform> userLutView;
  std::shared_ptr<const UserLutTransform> userLutLook;
  // The positive viewer's display: used when positiveDisplay is set.
  PositiveDisplayPolicy positiveDisplayPolicy;
  std::uint8_t positiveDisplay = 0;
};

// Keeps the viewer gamma in 1..3.4 (a non-finite value gives 1).
void SetViewerGamma(FrameDisplayConfig& config, float gamma);

}  // namespace vell

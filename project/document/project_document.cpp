#include "project/document/project_document.h"

#include <bit>
#include <cmath>
#include <set>
#include <string_view>
#include <tuple>

namespace vell {
namespace {

bool SameSpectralBinding(const std::optional<SpectralConversionBinding>& a,
                         const std::optional<SpectralConversionBinding>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  auto members = [](const SpectralConversionBinding& s) {
    return std::tie(s.bindingVersion, s.baseFrame, s.stockId, s.stockName, s.calibrationName, s.flatFieldKey,
                    s.sourceFlatFieldKey, s.nativeFlatField, s.capture.make, s.capture.model, s.capture.lens,
                    s.capture.iso, s.capture.shutterSeconds, s.capture.aperture, s.baseRoi, s.baseObserved,
                    s.sourceSha256, s.materialDocument, s.acquisitionDocument, s.lut);
  };
  return members(*a) == members(*b);
}

bool FiniteWithin(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

bool ProjectDocument::UsesSpectralColorRidadidiRoll() const {
  return filmType == kFilmTypeColorNegative && demaskMethod == "roll" && rollResponseAlgorithm == "spectral_v1";
}

bool SameDocumentContent(const ProjectDocument& a, const ProjectDocument& b) {
  auto members = [](const ProjectDocument& d) {
    return std::tie(d.stitchInput, d.lightTableWorkspace, d.schemaVersion, d.inputInterpretationVersion, d.name,
                    d.inputMode, d.filmType, d.inputGroups, d.ccmRef, d.ccmProfileRef, d.ccmProfileHash,
                    d.ccmFlatFieldReuse, d.flatField, d.flatFieldReferenceLocations, d.captureMatchMode,
                    d.captureMatchValid, d.captureMatchGain, d.captureMatchObserved, d.timing, d.demaskMethod,
                    d.rollResponseAlgorithm, d.densityAnchors, d.perFrameAutoExposure, d.blackWhiteRender,
                    d.neutralAdxInversePolicy, d.blackWhiteFilmCurvePolicy, d.demaskActive,
                    d.transmittanceProtection, d.demaskScope, d.demaskSourceFrames, d.demaskProfileRev, d.crop,
                    d.cropRotation, d.defaultGateManual, d.perforationPrior, d.viewerGamma, d.defaultDisplayView,
                    d.frames, d.trichromeGroups, d.rollChannelWhiteValid);
  };
  if (members(a) != members(b) || !InputColorRecipeEquals(a.inputColor, b.inputColor)) return false;
  // The roll white is kept bit for bit.
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::bit_cast<std::uint64_t>(a.rollChannelWhite[i]) != std::bit_cast<std::uint64_t>(b.rollChannelWhite[i])) {
      return false;
    }
  }
  return SameSpectralBinding(a.spectralConversion, b.spectralConversion);
}

bool IsValidLightTableWorkspaceRecord(const LightTableWorkspace& workspace) {
  if (workspace.version != 1 || workspace.placements.size() > kMaxLightTablePlacements) return false;
  std::set<std::string_view> ids;
  for (const LightTablePlacement& p : workspace.placements) {
    if (p.frameId.empty() || p.frameId.size() > kMaxWorkspaceFrameIdBytes) return false;
    if (!ids.insert(p.frameId).second) return false;
    if (!FiniteWithin(p.x, -1e9, 1e9) || !FiniteWithin(p.y, -1e9, 1e9)) return false;
    if (!FiniteWithin(p.width, 32.0, 8192.0) || !FiniteWithin(p.aspect, 0.01, 100.0)) return false;
  }
  return true;
}

bool IsValidLightTableWorkspace(const ProjectDocument& document) {
  if (!IsValidLightTableWorkspaceRecord(document.lightTableWorkspace)) return false;
  std::set<std::string_view> frameIds;
  for (const ProjectFrame& frame : document.frames) {
    if (frame.workspaceFrameId.size() > kMaxWorkspaceFrameIdBytes) return false;
    if (!frame.workspaceFrameId.empty() && !frameIds.insert(frame.workspaceFrameId).second) return false;
  }
  for (const LightTablePlacement& p : document.lightTableWorkspace.placements) {
    if (frameIds.count(p.frameId) == 0) return false;
  }
  return true;
}

bool IsPlainSingleCaptureDocument(const ProjectDocument& document) {
  return document.filmType == kFilmTypeColorNegative && document.inputMode != "trichrome_rgb" &&
         document.inputMode != "trichrome_rgb_nir" && document.trichromeGroups.empty() &&
         !document.UsesSpectralColorRidadidiRoll();
}

int RequiredRevisionFormat(const ProjectDocument& document) {
  if (document.ccmFlatFieldReuse || document.flatField.trichrome || document.spectralConversion ||
      document.filmType == kFilmTypeReversal || InputColorRecipeBindsAnything(document.inputColor) ||
      !document.flatField.primaryInputSha256.empty() ||
      !document.lightTableWorkspace.placements.empty()) {
    return 2;
  }
  for (const ProjectFrame& frame : document.frames) {
    if (!frame.workspaceFrameId.empty()) return 2;
  }
  return 1;
}

}  // namespace vell

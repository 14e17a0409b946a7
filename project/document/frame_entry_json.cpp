#include "project/document/frame_entry_json.h"

#include <cmath>

#include "project/json/auto_gate_json.h"
#include "project/json/density_anchor_json.h"
#include "project/json/frame_member_json.h"
#include "project/json/json_values.h"
#include "project/json/positive_adjust_json.h"
#include "project/records/display_view_table.h"
#include "project/records/normalized_quad.h"
#include "project/json/stitch_input_json.h"

namespace vell {
namespace {

// The id a frame without a stored display view has; it is never written.
constexpr std::int32_t kFrameDisplayViewUnset = 1;
constexpr float kRotationWriteThreshold = 0.00001f;
// The largest density Shadows / Highlights magnitude: 9/7 in single precision.
constexpr float kMaxDensityLlf = 9.0f / 7.0f;

QString OverrideText(FrameProcessOverride value) { return value == FrameProcessOverride::kOn ? "on" : "off"; }

FrameProcessOverride ReadOverride(const QJsonValue& value) {
  const std::string text = json::TextOr(value);
  if (text == "on") return FrameProcessOverride::kOn;
  if (text == "off") return FrameProcessOverride::kOff;
  return FrameProcessOverride::kInherit;
}

}  // namespace

QJsonArray WriteFloatQuad(const std::array<float, 4>& values) {
  QJsonArray array;
  for (float v : values) array.append(json::FloatValue(v));
  return array;
}

std::array<float, 4> ReadFloatQuad(const QJsonValue& value, const std::array<float, 4>& defaults) {
  if (!value.isArray()) return defaults;
  const QJsonArray array = value.toArray();
  if (array.size() != 4) return defaults;
  std::array<float, 4> out = defaults;
  for (std::size_t i = 0; i < 4; ++i) out[i] = json::FiniteFloatOr(array[static_cast<qsizetype>(i)], defaults[i]);
  return out;
}

bool ReadStrictJsonInt(const QJsonValue& value, std::int32_t* out) {
  const std::optional<std::int32_t> number = json::StrictInt32(value);
  if (!number) return false;
  if (out) *out = *number;
  return true;
}

std::int32_t ReadFrameDisplayView(const QJsonValue& value) {
  const std::string key = json::TextOr(value);
  return DisplayViewIdForStoredKey(key).value_or(0);
}

QJsonObject WriteFrameJson(const ProjectFrame& frame) {
  QJsonObject o;
  o.insert("path", json::Text(frame.path));
  if (frame.stitchInput) {
    QJsonObject stitch;
    stitch.insert("recipe", WriteStitchInput(frame.stitchInput->recipe));
    stitch.insert("segment", frame.stitchInput->segment);
    o.insert("stitchInput", stitch);
  }
  if (!frame.workspaceFrameId.empty()) o.insert("workspaceFrameId", json::Text(frame.workspaceFrameId));
  if (frame.densityAnchors.dmin || frame.densityAnchors.dmax) {
    o.insert("densityAnchors", WriteDensityAnchorPair(frame.densityAnchors));
  }
  if (!frame.sha256.empty()) {
    QJsonObject source;
    source.insert("sha256", json::Text(frame.sha256));
    source.insert("fileIdentity", json::Text(frame.fileIdentity));
    source.insert("size", json::Uint64Text(frame.size));
    source.insert("mtimeNs", json::Int64Text(frame.mtimeNs));
    o.insert("committedSource", source);
  }
  if (frame.autoGate.valid || !frame.autoGate.evidence.empty() || !frame.autoGate.rejectReason.empty()) {
    o.insert("autoGate", WriteAutoGate(frame.autoGate));
  }
  if (IsLensCorrectionWritten(frame.lensCorrection)) {
    o.insert("lensCorrection", WriteLensCorrectionJson(frame.lensCorrection));
  }
  o.insert("flip", frame.flip);
  o.insert("hflip", frame.hflip);
  o.insert("rotate", frame.rotate);
  o.insert("crop", WriteFloatQuad(frame.crop));
  if (std::fabs(frame.cropRotation) > kRotationWriteThreshold) {
    o.insert("cropRotation", json::FloatValue(frame.cropRotation));
  }
  o.insert("cropOverride", frame.cropOverride);
  if (frame.compCropOn) {
    o.insert("compCrop", WriteFloatQuad(frame.compCrop));
    o.insert("compCropOn", true);
    if (std::fabs(frame.compRotation) > kRotationWriteThreshold) {
      o.insert("compRotation", json::FloatValue(frame.compRotation));
    }
    if (frame.compAspect != "free") o.insert("compAspect", json::Text(frame.compAspect));
  }
  o.insert("selected", frame.selected);
  if (frame.colorChartReference) o.insert("colorChartReference", true);
  if (frame.manualColorChart) {
    QJsonArray chart;
    for (double v : *frame.manualColorChart) chart.append(v);
    o.insert("manualColorChart", chart);
  }
  if (frame.excludeFromRollCalibration) o.insert("excludeFromRollCalibration", true);
  o.insert("demask", json::Text(frame.demask));
  if (frame.neutralAdxInverseOverride != FrameProcessOverride::kInherit) {
    o.insert("neutralAdxInverseOverride", OverrideText(frame.neutralAdxInverseOverride));
  }
  if (frame.blackWhiteFilmCurveOverride != FrameProcessOverride::kInherit) {
    o.insert("blackWhiteFilmCurveOverride", OverrideText(frame.blackWhiteFilmCurveOverride));
  }
  if (frame.perFrameAutoExposure) o.insert("perFrameAutoExposure", *frame.perFrameAutoExposure);
  if (!FrameAdjust::IsNeutral(frame.adjust) || FrameAdjust::HasCurveEdits(frame.adjust)) {
    o.insert("adjust", WriteFrameAdjustJson(frame.adjust));
  }
  if (frame.positiveAdjust) o.insert("positiveAdjust", WritePositiveAdjust(*frame.positiveAdjust));
  if (frame.displayView != kFrameDisplayViewUnset) {
    o.insert("displayView", json::Text(std::string(DisplayViewKeyForId(frame.displayView))));
  }
  if (frame.hdrLook) o.insert("previewPresentation", "hdr");
  if (frame.perforation.illuminate || !frame.perforation.samples.empty()) {
    o.insert("perforation", WritePerforationJson(frame.perforation));
  }
  if (!frame.healingStrokes.empty()) o.insert("healingStrokes", WriteHealingStrokesJson(frame.healingStrokes));
  if (!frame.userViewId.empty()) o.insert("userViewId", json::Text(frame.userViewId));
  if (!frame.sceneLookId.empty()) o.insert("sceneLookId", json::Text(frame.sceneLookId));
  if (!frame.displayLookId.empty()) o.insert("displayLookId", json::Text(frame.displayLookId));
  return o;
}

ProjectFrame ReadFrameJson(const QJsonObject& o) {
  ProjectFrame frame;
  frame.path = json::TextOr(o.value("path"));
  frame.workspaceFrameId = json::TextOr(o.value("workspaceFrameId"));
  frame.densityAnchors = ReadDensityAnchorPair(o.value("densityAnchors"));
  const QJsonObject source = o.value("committedSource").toObject();
  frame.sha256 = json::TextOr(source.value("sha256"));
  frame.fileIdentity = json::TextOr(source.value("fileIdentity"));
  frame.size = json::Uint64FromText(source.value("size"));
  frame.mtimeNs = json::Int64FromText(source.value("mtimeNs"));
  frame.autoGate = ReadAutoGate(o.value("autoGate").toObject());
  frame.lensCorrection = ReadLensCorrectionJson(o);
  frame.flip = json::BoolOr(o.value("flip"), false);
  frame.hflip = json::BoolOr(o.value("hflip"), false);
  frame.rotate = json::Int32Or(o.value("rotate"), 0) & 3;
  frame.crop = ReadFloatQuad(o.value("crop"), frame.crop);
  frame.cropRotation = json::FiniteFloatOr(o.value("cropRotation"), 0.0f);
  frame.cropOverride = json::BoolOr(o.value("cropOverride"), false);
  frame.compCrop = ReadFloatQuad(o.value("compCrop"), frame.compCrop);
  frame.compCropOn = json::BoolOr(o.value("compCropOn"), false);
  frame.compRotation = json::FiniteFloatOr(o.value("compRotation"), 0.0f);
  frame.compAspect = json::TextOr(o.value("compAspect"), "free");
  frame.selected = json::BoolOr(o.value("selected"), false);
  frame.colorChartReference = json::BoolOr(o.value("colorChartReference"), false);
  frame.excludeFromRollCalibration = json::BoolOr(o.value("excludeFromRollCalibration"), false);
  frame.demask = json::TextOr(o.value("demask"));
  frame.neutralAdxInverseOverride = ReadOverride(o.value("neutralAdxInverseOverride"));
  frame.blackWhiteFilmCurveOverride = ReadOverride(o.value("blackWhiteFilmCurveOverride"));
  const QJsonValue autoExposure = o.value("perFrameAutoExposure");
  if (autoExposure.isBool()) frame.perFrameAutoExposure = autoExposure.toBool();
  frame.adjust = ReadFrameAdjustJson(o);
  frame.displayView = o.contains("displayView") ? ReadFrameDisplayView(o.value("displayView"))
                                                : kFrameDisplayViewUnset;
  if (o.contains("previewPresentation")) {
    frame.hdrLook = json::TextOr(o.value("previewPresentation")) == "hdr";
  } else {
    frame.hdrLook = json::BoolOr(o.value("hdrLook"), false);
  }
  frame.perforation = ReadPerforationJson(o);
  frame.healingStrokes = ReadHealingStrokesJson(o);
  frame.userViewId = json::TextOr(o.value("userViewId"));
  frame.sceneLookId = json::TextOr(o.value("sceneLookId"));
  frame.displayLookId = json::TextOr(o.value("displayLookId"));
  return frame;
}

std::optional<ProjectFrame> ReadFrameEntry(const QJsonObject& o, const FrameEntryContext& context,
                                           std::string* message) {
  auto fail = [&](const char* text) -> std::optional<ProjectFrame> {
    if (message) *message = text;
    return std::nullopt;
  };
  const QJsonObject adjust = o.value("adjust").toObject();
  if (adjust.contains("densityLlfAlgorithm") &&
      json::TextOr(adjust.value("densityLlfAlgorithm")) != kDensityLlfAlgorithm) {
    return fail(kFrameDensityLlfAlgorithmMessage);
  }
  if (o.contains("workspaceFrameId") && !o.value("workspaceFrameId").isString()) {
    return fail(kFrameWorkspaceIdentityMessage);
  }
  ProjectFrame frame = ReadFrameJson(o);
  if (o.contains("manualColorChart")) {
    const QJsonArray chart = o.value("manualColorChart").toArray();
    if (chart.size() != 8 || context.filmType != "color_ridadidi") return fail(kFrameManualChartMessage);
    std::array<double, 8> quad{};
    for (int i = 0; i < 8; ++i) {
      if (!chart[i].isDouble()) return fail(kFrameManualChartMessage);
      quad[static_cast<std::size_t>(i)] = chart[i].toDouble();
    }
    if (!IsValidNormalizedQuad(quad)) return fail(kFrameManualChartMessage);
    frame.manualColorChart = quad;
  }
  if (o.contains("positiveAdjust")) {
    PositiveAdjust positive;
    if (!ReadPositiveAdjust(o.value("positiveAdjust"), &positive)) return fail(kFramePositiveAdjustMessage);
    frame.positiveAdjust = positive;
  }
  if (context.filmType == "reversal") {
    if (o.contains("adjust") || !ProjectFrame::MatchesAdjustmentDomain(frame, true)) {
      return fail(kFrameAdjustmentDomainMessage);
    }
  } else if (!ProjectFrame::MatchesAdjustmentDomain(frame, false)) {
    return fail(kFrameAdjustmentDomainMessage);
  }
  for (float v : {frame.adjust.densityLlfShadows, frame.adjust.densityLlfHighlights}) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxDensityLlf) return fail(kFrameDensityLlfRangeMessage);
  }
  if (o.contains("stitchInput")) {
    const QJsonObject stitch = o.value("stitchInput").toObject();
    if (context.hasRollStitchInput) return fail(kFramePreparedInputMessage);
    const std::optional<StitchInput> recipe = ReadStitchInput(stitch.value("recipe"));
    if (!recipe) return fail(kFramePreparedInputMessage);
    std::int32_t segment = 0;
    if (!ReadStrictJsonInt(stitch.value("segment"), &segment)) return fail(kFramePreparedInputMessage);
    const bool segmentFits = recipe->disconnected ? (segment == 0 || segment == 1) : segment == -1;
    if (!segmentFits) return fail(kFramePreparedSegmentMessage);
    frame.stitchInput = FrameStitchBinding{*recipe, segment};
  }
  return frame;
}

}  // namespace vell

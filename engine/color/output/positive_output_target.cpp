#include "engine/color/output/positive_output_target.h"

#include <string_view>

#include "engine/color/color_reasons.h"
#include "engine/color/ocio/ocio_transform.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr std::string_view kAcesCg = "ACEScg";
constexpr std::string_view kLinearP3 = "Linear P3-D65";
constexpr std::string_view kPqP3Display = "ST2084-P3-D65 - Display";
constexpr std::string_view kSceneSdrViewPrefix = "ACES 2.0 - SDR 100 nits (";

bool Refuse(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

bool Converts(const std::shared_ptr<const OcioTransform>& t, std::string_view source, std::string_view destination) {
  return t != nullptr && t->source == source && t->destination == destination;
}

bool CheckHdr(const PositiveOutputTarget& target, std::string* reason) {
  if ((target.hdr & 1) == 0) return Refuse(reason, color_reason::kPositiveHdrIntentMissing);
  if (target.intent == kPositiveIntentRenderedColorimetric) {
    if (Converts(target.renderedHdrLinear, kAcesCg, kLinearP3) &&
        Converts(target.renderedHdrEncode, kLinearP3, kPqP3Display) && target.hdrView.rendered == 1) {
      return true;
    }
    return Refuse(reason, color_reason::kPositiveRenderedHdrPolicyMismatch);
  }
  // The label is asked for only once the view is known to be an ACES 2.0
  // view: it throws for a rendered one.
  const auto& scene = target.sceneOutput;
  if (scene != nullptr && target.hdrView.rendered == 0 && scene->source == kAcesCg &&
      scene->destination == kPqP3Display && scene->viewOrEncoding == BuildHdrDisplayViewLabel(target.hdrView)) {
    return true;
  }
  return Refuse(reason, color_reason::kPositiveSceneHdrPolicyMismatch);
}

bool CheckSdr(const PositiveOutputTarget& target, std::string* reason) {
  if ((target.hdr & 1) == 0) {
    if (target.intent == kPositiveIntentRenderedColorimetric) {
      const auto& t = target.renderedSdrOutput;
      if (t != nullptr && t->source == kAcesCg && t->viewOrEncoding == "sdr-video") return true;
    } else {
      const auto& t = target.sceneOutput;
      if (t != nullptr && t->source == kAcesCg && t->viewOrEncoding.starts_with(kSceneSdrViewPrefix)) return true;
    }
  }
  return Refuse(reason, color_reason::kPositiveSdrOutputUnavailable);
}

bool CheckLinear(const PositiveOutputTarget& target, std::string* reason) {
  const auto& t = target.linearOutput;
  if (t != nullptr && (target.hdr & 1) == 0 && t->source == kAcesCg &&
      (t->viewOrEncoding == "scene-linear" || t->viewOrEncoding == "display-linear")) {
    return true;
  }
  return Refuse(reason, color_reason::kPositiveLinearOutputUnavailable);
}

bool HasIntent(const PositiveOutputTarget& target, std::int32_t intent) {
  return target.sourceReferral == 1 && target.intent == intent;
}

void AppendLengthPrefixedPart(std::string& key, const std::string& part) {
  key += '|';
  key += LengthPrefixed(part);
}

}  // namespace

bool CheckPositiveOutputTarget(const PositiveOutputTarget& target, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (target.sourceReferral != 1 || (target.intent != kPositiveIntentSceneRelative &&
                                     target.intent != kPositiveIntentRenderedColorimetric)) {
    return Refuse(reason, color_reason::kPositiveOutputSourceReferralUnknown);
  }
  switch (target.kind) {
    case kPositiveOutputHdr:
      return CheckHdr(target, reason);
    case kPositiveOutputSdr:
      return CheckSdr(target, reason);
    case kPositiveOutputLinear:
      return CheckLinear(target, reason);
    default:
      return Refuse(reason, color_reason::kPositiveOutputTargetUnknown);
  }
}

bool CheckPositiveDisplayPolicy(const PositiveDisplayPolicy& policy, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (!Converts(policy.bridge, "Linear Rec.2020", kAcesCg)) {
    return Refuse(reason, color_reason::kPositiveWorkingBridgeDomainMismatch);
  }
  if (!HasIntent(policy.sceneTarget, kPositiveIntentSceneRelative)) {
    return Refuse(reason, color_reason::kPositiveDisplaySourcePolicyMissing);
  }
  if (!CheckPositiveOutputTarget(policy.sceneTarget, reason)) return false;
  if (!HasIntent(policy.renderedTarget, kPositiveIntentRenderedColorimetric)) {
    return Refuse(reason, color_reason::kPositiveDisplaySourcePolicyMissing);
  }
  if (!CheckPositiveOutputTarget(policy.renderedTarget, reason)) return false;
  if (policy.sceneTarget.kind != policy.renderedTarget.kind) {
    return Refuse(reason, color_reason::kPositiveDisplayTargetMismatch);
  }
  if (policy.sceneTarget.kind == kPositiveOutputHdr &&
      policy.sceneTarget.hdrView.peakNits != policy.renderedTarget.hdrView.peakNits) {
    return Refuse(reason, color_reason::kPositiveDisplayPeakMismatch);
  }
  return true;
}

void AppendPositiveTransformKey(std::string& key, const OcioTransform* transform) {
  if (transform == nullptr) return;
  key += '|';
  key += transform->key;
}

std::string BuildPositiveOutputKey(const PositiveOutputTarget& target) {
  if (!CheckPositiveOutputTarget(target)) return {};
  const bool rendered = target.intent == kPositiveIntentRenderedColorimetric;
  std::string key = "positive_output:v1|math=strict_float_v1|source=";
  key += rendered ? "rendered_colorimetric" : "scene_relative";
  key += "|target=";
  key += FormatInteger(target.kind);
  switch (target.kind) {
    case kPositiveOutputLinear:
      AppendPositiveTransformKey(key, target.linearOutput.get());
      break;
    case kPositiveOutputSdr:
      AppendPositiveTransformKey(key, rendered ? target.renderedSdrOutput.get() : target.sceneOutput.get());
      break;
    default:
      key += '|';
      key += BuildHdrIntentKey(target.hdrView);
      if (rendered) {
        AppendPositiveTransformKey(key, target.renderedHdrLinear.get());
        AppendPositiveTransformKey(key, target.renderedHdrEncode.get());
      } else {
        AppendPositiveTransformKey(key, target.sceneOutput.get());
      }
      break;
  }
  return key;
}

std::string BuildPositiveDisplaySnapshotKey(const PositiveDisplayPolicy& policy) {
  if (!CheckPositiveDisplayPolicy(policy)) return {};
  std::string key = "positive_display_snapshot:v1";
  AppendLengthPrefixedPart(key, policy.bridge->key);
  AppendLengthPrefixedPart(key, BuildPositiveOutputKey(policy.sceneTarget));
  AppendLengthPrefixedPart(key, BuildPositiveOutputKey(policy.renderedTarget));
  return key;
}

}  // namespace vell

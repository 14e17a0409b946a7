// An input ICC profile for project tests: the engine's linear Rec. 2020
// profile as it serialises it, with a recipe that binds it in the RGB role
// and the resolved asset set a freshly opened project would carry.
#pragma once

#include <memory>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/camera/linear_output_profile.h"
#include "engine/input/raw/raw_decode_context.h"
#include "project/document/project_document.h"

namespace vell::testing {

inline std::shared_ptr<const ValidatedIccProfile> LinearRec2020InputProfile() {
  static RawDecodeTransformCache cache;
  const std::shared_ptr<InputIccRuntime> runtime = BuildLinearOutputProfile(cache, kLinearRec2020Slot);
  return runtime ? runtime->rgbProfile() : nullptr;
}

// Binds the profile in the RGB role of `document` (an explicit binding, so
// the document needs revision format 2) together with its resolved assets.
inline void BindRgbInputProfile(ProjectDocument& document) {
  const std::shared_ptr<const ValidatedIccProfile> profile = LinearRec2020InputProfile();
  document.inputColor.rgb.emplace();
  document.inputColor.rgb->sha256 = profile->sha256;
  auto assets = std::make_shared<ResolvedInputIccAssets>();
  auto resolved = std::make_shared<ResolvedInputIcc>();
  resolved->sha256 = profile->sha256;
  resolved->profile = profile;
  assets->rgb = resolved;
  document.inputIccAssets = assets;
}

}  // namespace vell::testing

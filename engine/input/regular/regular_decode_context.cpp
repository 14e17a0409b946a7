#include "engine/input/regular/regular_decode_context.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <opencv2/core.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/raw/input_icc_binding.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/replay/raw_original_display.h"
#include "engine/input/regular/regular_decode_result.h"

namespace vell {

bool RegularContextValid(const RawDecodeContext* context, std::string* reason) {
  if (!context) {
    if (reason) reason->clear();
    return true;
  }
  return ValidateRawDecodeContext(*context, reason);
}

std::int32_t RegularContextSourceIntent(const RawDecodeContext* context) {
  return context ? context->sourceIntent : kRawIntentDefault;
}

bool RegularContextHasRgbBinding(const RawDecodeContext* context) { return context && HasRgbIccBinding(*context); }

DecodedImage RegularContextApplyInputIcc(DecodedImage image, const RawDecodeContext* context, std::string* reason) {
  return ApplyInputIccBinding(std::move(image), context, reason);
}

void RegularContextMarkEncodedParent(const RawDecodeContext& context, EncodedParentRecord* parent) {
  parent->isEncodedParent = true;
  parent->parentKey = BuildEncodedRgbParentKey(context);
  parent->recipeKey = context.inputColorRecipeKey;
}

cv::Mat RegularContextEncodedRgbDisplay(const cv::Mat& unit, const RawDecodeContext& context) {
  RawOriginalProgram program;
  program.iccEncodedRgbParent = true;
  program.primaryDomainKey = BuildEncodedRgbParentKey(context);
  program.inputColorRecipeKey = context.inputColorRecipeKey;
  program.sourceIntent = context.sourceIntent;
  program.hasDecodeContext = true;
  program.inputIccBound = true;
  return PrepareRawOriginalInput(DecodedInputImage{unit, kDomainEncodedRgb, 0}, program, &context);
}

bool RegularIsCameraRawFile(const std::string& path) { return IsCameraRawFile(path); }

}  // namespace vell

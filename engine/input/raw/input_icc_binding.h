// Attaching an input colour recipe to a RAW decode context, applying its RGB
// binding to a decoded image, and checking a roll frame's file against a
// bound context again.
#pragma once

#include <memory>
#include <string>

#include "engine/input/readers/decoded_image.h"

namespace vell {

class InputIccRuntime;
struct RawDecodeContext;

// A new context carrying the runtime (taken over when the recipe binds
// anything; `runtime` is then emptied) with recomposed keys; null with
// "input_icc_binding_missing", "input_icc_requires_default_raw_physics" or
// the validator's reason.
std::shared_ptr<RawDecodeContext> BindInputColorRecipe(const RawDecodeContext& context,
                                                       std::shared_ptr<InputIccRuntime>& runtime,
                                                       std::string* reason = nullptr);
inline std::shared_ptr<RawDecodeContext> BindInputColorRecipe(const RawDecodeContext& context,
                                                              std::shared_ptr<InputIccRuntime>&& runtime,
                                                              std::string* reason = nullptr) {
  std::shared_ptr<InputIccRuntime> owned = std::move(runtime);
  return BindInputColorRecipe(context, owned, reason);
}

// For a trichrome-device-RGB context: the image transformed through the
// context's RGB binding (domain 1), or untouched with domain 0 when there is
// none. Other contexts return the image unchanged. The input's pixels are
// never left half-converted: the result is built in new memory and the
// input's pixels are replaced only after every tile succeeded.
DecodedImage ApplyInputIccBinding(DecodedImage image, const RawDecodeContext* context,
                                  std::string* reason = nullptr);

// Verifies a frame's file against a bound context.
bool CheckRawInputIccBinding(const std::string& path, const RawDecodeContext& context,
                             std::string* reason = nullptr);

// True for a TIFF-family file that is a Flextight X5 linear scan with a
// usable colour status.
bool IsFlextightX5LinearTiff(const std::string& path);

}  // namespace vell

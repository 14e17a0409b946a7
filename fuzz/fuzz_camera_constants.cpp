// The camera-constants JSON reader over any text, for one camera id and
// geometry, and its helpers over the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/input/camera/camera_constants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseCameraConstantsText(text, "Vellum Synthetic One", 6000, 4000, 100.0f, 5.6f);
  ParseCameraConstantsText(text, "", 0, 0, 0.0f, 0.0f);
  const std::string stripped = StripJsonComments(text);
  FindJsonValueText(stripped, "camconst");
  ToMaskedAreas(ParseNumberList(stripped));
  ParseIsoLevels(stripped, "white", 200.0f);
  return 0;
}

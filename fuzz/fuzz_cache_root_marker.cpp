// Cache root marker parser: any accepted text is exactly the text the
// formatter writes for the parsed marker.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache/cache_root_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto marker = ParseCacheRootMarker(text);
  if (marker) {
    if (marker->version != 1 || !IsValidCacheRootId(marker->rootId)) std::abort();
    if (FormatCacheRootMarker(*marker) != text) std::abort();
  }
  return 0;
}

// Whether durable results may be reused at all: the environment switch of
// the durable v2 store and the environment tag every durable result carries
// as its producer tag and is compared against, character for character.
#pragma once

#include <string>
#include <string_view>

namespace vell {

inline constexpr const char* kLegacyDurableCacheVariable = "KESTRINE_LEGACY_DURABLE_CACHE";

// Read at every call: on when KESTRINE_LEGACY_DURABLE_CACHE is unset, empty
// or exactly "0"; any other value ("1", "00", " 0", "false") turns the store
// off. (Unlike the program's other switches, which go on for "1".)
bool UseDurableCacheV2();

// "calib=<version>|qt=<Qt>|opencv=<OpenCV>|libraw=<LibRaw>|os=<type>-<version>
// |arch=<cpu>|backend=<backend>" with the library versions this program is
// built with and the system queried at every call.
std::string BuildCacheEnvironmentTag(std::string_view backend);

}  // namespace vell

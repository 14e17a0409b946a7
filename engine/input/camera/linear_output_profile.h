// The linear working-space output profiles that a decode context caches:
// slot 0 linear Rec. 2020, slot 1 linear sRGB, each an input ICC runtime
// bound to a freshly serialised profile and built once per slot.
#pragma once

#include <memory>

namespace vell {

class InputIccRuntime;
struct RawDecodeTransformCache;

inline constexpr int kLinearRec2020Slot = 0;
inline constexpr int kLinearSrgbSlot = 1;

// The slot's runtime, building it on first use; empty when it cannot be
// built (the slot then stays empty).
std::shared_ptr<InputIccRuntime> BuildLinearOutputProfile(RawDecodeTransformCache& cache, int slot);

}  // namespace vell

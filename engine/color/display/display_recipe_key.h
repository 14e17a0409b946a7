// The canonical text of a frame's display configuration: equal texts mean
// interchangeable display results. It names the display chain road the
// configuration selects and, for the plain, ACES and Cineon roads, the GPU
// program key of the road's main transform. Identity keys of renders,
// previews and thumbnails embed the recipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vell {

struct FrameDisplayConfig;

inline constexpr std::int32_t kDisplayRecipeNone = 0;
inline constexpr std::int32_t kDisplayRecipePlain = 1;
inline constexpr std::int32_t kDisplayRecipeAces = 2;
inline constexpr std::int32_t kDisplayRecipeCineonMonitor = 3;
inline constexpr std::int32_t kDisplayRecipeUserLutChain = 4;
inline constexpr std::int32_t kDisplayRecipeBalancedShadowHold = 5;
inline constexpr std::int32_t kDisplayRecipePositive = 6;

struct DisplayRecipeKey {
  std::int32_t kind = kDisplayRecipeNone;  // none: no key could be formed
  std::string shaderKey;                   // plain, ACES and Cineon roads only
  std::string recipe;                      // empty for kind none
};

// `acesAdjust` tells whether primary adjustments run in the chain. A
// configuration that lacks a transform its road needs gives kind none.
DisplayRecipeKey BuildDisplayRecipeKey(const FrameDisplayConfig& config, bool acesAdjust);

// Appends "|<name>=<byte length of value>:<value>".
void AppendRecipeField(std::string& text, std::string_view name, std::string_view value);

}  // namespace vell

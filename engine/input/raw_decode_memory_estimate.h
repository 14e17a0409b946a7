// Bytes a camera RAW decode is expected to take, for admission against the
// memory budget. All arithmetic saturates at the all-ones value.
#pragma once

#include <cstdint>
#include <optional>

namespace vell {

struct RawOpenResult;
struct RawDecodePlan;

enum RawDecodeRoute : std::uint8_t {
  kRawRouteGeneral = 7,
  kRawRouteTiledLinearDng = 8,
  kRawRoutePhaseOneIq4 = 10,
  kRawRouteFourColorMultiShot = 11,
  kRawRouteHalfCellBayer = 12,
};

struct DecodeMemoryEstimate {
  std::uint8_t route = 0;
  std::uint64_t bytes = 0;
  bool present = false;
};

// `extraBytes` is what the caller adds on top of the decode itself; `plan`
// may be null. No estimate when the source's CFA or raw size is unknown, or
// for a small single-image mosaic.
std::optional<DecodeMemoryEstimate> EstimateRawDecodeMemory(std::uint64_t extraBytes, const RawOpenResult& source,
                                                            bool fullResolution, const RawDecodePlan* plan);

// Half-cell, four-colour multi-shot and Phase One IQ4 decodes.
std::optional<DecodeMemoryEstimate> EstimateSpecialRawDecodeMemory(const RawDecodePlan& plan);

}  // namespace vell

// Bytes a camera RAW decode is expected to take, for admission against the
// memory budget. All arithmetic saturates at the all-ones value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/input/raw/raw_decode_plan.h"

namespace vell {

struct RawOpenResult;
struct RawDecodeContext;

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
// (from ProbeRawDecodePlan) may be null, which reads as the empty plan. No estimate when the source's CFA or raw size is unknown, or
// for a small single-image mosaic.
std::optional<DecodeMemoryEstimate> EstimateRawDecodeMemory(std::uint64_t extraBytes, const RawOpenResult& source,
                                                            bool fullResolution, const RawDecodePlan* plan);

// Half-cell, four-colour multi-shot and Phase One IQ4 decodes.
std::optional<DecodeMemoryEstimate> EstimateSpecialRawDecodeMemory(const RawDecodePlan& plan);

// The estimates of one RAW file: its decode plan (probed with one LibRaw
// open, no unpack), the route-specific estimate when the plan has one, else
// the general estimate.
struct RawFileMemoryEstimate {
  RawDecodePlan plan;
  std::optional<DecodeMemoryEstimate> special;
  std::optional<DecodeMemoryEstimate> general;
  // The special estimate when present, else the general one.
  std::optional<DecodeMemoryEstimate> Chosen() const { return special ? special : general; }
};
RawFileMemoryEstimate EstimateRawFileDecodeMemory(const std::string& path, std::uint64_t extraBytes,
                                                  bool fullResolution, const RawDecodeContext* context = nullptr);

}  // namespace vell

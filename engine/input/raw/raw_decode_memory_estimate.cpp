#include "engine/input/raw/raw_decode_memory_estimate.h"

#include <algorithm>

#include "engine/input/raw/raw_decode_plan.h"
#include "engine/input/raw/raw_decode_plan_probe.h"
#include "engine/input/raw/raw_decode_records.h"
#include "foundation/memory/saturating_bytes.h"

namespace vell {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

DecodeMemoryEstimate Estimate(std::uint8_t route, std::uint64_t bytes) { return {route, bytes, true}; }

bool IsFourColorMultiShot(const RawOpenResult& source, const RawDecodePlan* plan) {
  return source.pentaxPixelShift || (plan != nullptr && plan->fourColorBytes != 0);
}

bool IsLinearRgb(const RawOpenResult& source) {
  if (*source.cfaPattern != 0) return false;
  return source.cfaKind == "linear_rgb" || (source.samplesPerPixel && *source.samplesPerPixel > 2);
}

}  // namespace

std::optional<DecodeMemoryEstimate> EstimateRawDecodeMemory(std::uint64_t extraBytes, const RawOpenResult& source,
                                                            bool fullResolution, const RawDecodePlan* plan) {
  if (!source.ok || !source.cfaPattern || !source.rawWidth || !source.rawHeight) return std::nullopt;
  if (*source.rawWidth <= 0 || *source.rawHeight <= 0) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(*source.rawWidth);
  const auto h = static_cast<std::uint64_t>(*source.rawHeight);
  const std::uint64_t n = w * h;
  const std::uint64_t nh = ((h + 1) / 2) * ((w + 1) / 2);
  const bool planSameSize = plan != nullptr && static_cast<std::uint64_t>(std::max(plan->width, 0)) == w &&
                            static_cast<std::uint64_t>(std::max(plan->height, 0)) == h;

  if (planSameSize && plan->mode == kRawDecodeTiledLinearDng) {
    const std::uint64_t working = fullResolution ? SatMul(n, 12) : std::max(768 * kMiB, SatMul(n / 4, 12));
    const std::uint64_t bytes = SatAdd(SatAdd(plan->extraWorkingBytes, SatMul(w, 1728)), SatAdd(384 * kMiB, working));
    return Estimate(kRawRouteTiledLinearDng, bytes);
  }

  const bool fourColor = IsFourColorMultiShot(source, plan);
  std::uint64_t k = 0;
  std::optional<std::uint64_t> base;
  if (IsLinearRgb(source)) {
    k = n;
    if (!fullResolution && !fourColor && source.dngVersion && *source.dngVersion != 0) {
      k = nh;
      if (planSameSize && plan->tiledLinearDng) base = SatAdd(SatMul(n, 12), SatMul(SatMul(w, std::min<std::uint64_t>(h, 64)), 12));
    }
  } else {
    const bool multiImage = source.rawImageCount && *source.rawImageCount >= 4;
    if (!multiImage && n < (1ull << 26)) return std::nullopt;
    k = (fullResolution || fourColor) ? n : nh;
  }
  const std::uint64_t b = base ? *base : SatMul(n, 24);
  if (k > kSaturatedBytes / 48) return Estimate(kRawRouteGeneral, kSaturatedBytes);
  const std::uint64_t need = SatAdd(SatAdd(extraBytes, b), SatAdd(48 * k, 96 * kMiB));
  const std::uint64_t floor = std::min(SatAdd(SatMul(8, extraBytes), 128 * kMiB), 736 * kMiB);
  return Estimate(kRawRouteGeneral, std::max(need, floor));
}

std::optional<DecodeMemoryEstimate> EstimateSpecialRawDecodeMemory(const RawDecodePlan& plan) {
  if (plan.width <= 0 || plan.height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(plan.width);
  const auto h = static_cast<std::uint64_t>(plan.height);
  const std::uint64_t n = w * h;
  const std::uint64_t c = plan.halfCellCount;
  const bool halfCellMode = plan.mode == kRawDecodePackedDngBayer || plan.mode == kRawDecodePanasonicC7Bayer ||
                            plan.mode == kRawDecodeOlympusBayer;
  if (c != 0 && c >= ((w + 1) / 2) * ((h + 1) / 2) && halfCellMode && plan.rawBytes >= 2 * n) {
    const std::uint64_t bytes = SatAdd(std::max(SatMul(24, c), SatAdd(plan.rawBytes, SatMul(18, c))), 128 * kMiB);
    return Estimate(kRawRouteHalfCellBayer, bytes);
  }
  const std::uint64_t f = plan.fourColorBytes;
  if (plan.mode == kRawDecodeWhole && f != 0 && f % 8 == 0 && f >= 8 * n) {
    return Estimate(kRawRouteFourColorMultiShot, SatAdd(SatAdd(f, SatMul(20, f / 8)), 128 * kMiB));
  }
  if (plan.phaseOneIq4Qualified && plan.mode == kRawDecodePhaseOneCorrectedBayer && w % 2 == 0 && h % 2 == 0 &&
      plan.rawBytes >= 4 * n) {
    const std::uint64_t m = (w / 2) * (h / 2);
    const std::uint64_t bytes =
        std::max(SatAdd(36 * m, 48 * kMiB), SatAdd(SatAdd(plan.rawBytes, 18 * m), 96 * kMiB));
    return Estimate(kRawRoutePhaseOneIq4, bytes);
  }
  return std::nullopt;
}

RawFileMemoryEstimate EstimateRawFileDecodeMemory(const std::string& path, std::uint64_t extraBytes,
                                                  bool fullResolution, const RawDecodeContext* context) {
  RawFileMemoryEstimate result;
  RawOpenResult source;
  result.plan = ProbeRawDecodePlan(path, context, &source);
  result.special = EstimateSpecialRawDecodeMemory(result.plan);
  result.general = EstimateRawDecodeMemory(extraBytes, source, fullResolution, &result.plan);
  return result;
}

}  // namespace vell

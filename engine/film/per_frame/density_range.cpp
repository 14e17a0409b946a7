#include "engine/film/per_frame/density_range.h"

#include <algorithm>
#include <cstddef>

namespace vell {
namespace {

constexpr float kSmallestExtendableSpan = 0.08f;
constexpr double kLowTail = 0.0001;
constexpr double kHighTail = 0.9999;

}  // namespace

DensityRange ChannelRange(std::span<const RgbSample> samples) {
  DensityRange range;
  range.origin = ChannelQuantiles(samples, 0.01);
  const RgbSample top = ChannelQuantiles(samples, 0.99);
  for (std::size_t c = 0; c < 3; ++c) range.span[c] = top[c] - range.origin[c];
  return range;
}

DensityRange ExtendDensityRange(std::span<const RgbSample> samples, const RgbSample& lo, const RgbSample& hi) {
  const RgbSample span{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  if (std::min({span[0], span[1], span[2]}) <= kSmallestExtendableSpan) return {};
  const float total = span[0] + span[1] + span[2];
  const float middleLo = std::max(std::min(lo[0], lo[1]), std::min(std::max(lo[0], lo[1]), lo[2]));
  // A common shift of the normalisation: how far the channels' origins sit
  // from their median, in units of the summed span.
  const float common = (lo[0] + lo[1] + lo[2] - 3.0f * middleLo) / total;

  const RgbSample low = ChannelQuantiles(samples, kLowTail);
  const RgbSample high = ChannelQuantiles(samples, kHighTail);
  float r = common;
  float h = common;
  for (std::size_t c = 0; c < 3; ++c) {
    r += (low[c] - lo[c]) / total;
    h += (high[c] - hi[c]) / total;
  }
  DensityRange range;
  for (std::size_t c = 0; c < 3; ++c) {
    range.origin[c] = lo[c] + span[c] * r;
    const float top = hi[c] + span[c] * h;
    range.span[c] = top - range.origin[c];
  }
  return range;
}

}  // namespace vell

// Renders any regional source at a bounded long edge by reading it in
// horizontal strips, so the full-resolution image is never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "foundation/threads/cancel_token.h"

namespace vell {

// Reads (rectangle, output, optional error text).
using DownscaleRegionReader = std::function<bool(const cv::Rect&, cv::Mat*, std::string*)>;

inline constexpr int kDownscaleModeArea = 0;
inline constexpr int kDownscaleModeLanczos4 = 1;

// One source row's share of at most two output rows (index -1 when unused).
struct AreaRowWeight {
  std::int32_t row[2] = {-1, -1};
  float weight[2] = {0.0f, 0.0f};
};
using AreaRowTable = std::vector<AreaRowWeight>;

// Per source row, the (output row, weight) pairs it contributes to.
using LanczosRowTable = std::vector<std::vector<std::pair<std::int32_t, float>>>;

// Area weights of `sourceRows` rows averaged into `outputRows` rows, with
// `sourcePerOutput` source rows per output row. Empty when the table cannot
// be built (or, without `fullCoverage`, when some source row is unused).
AreaRowTable BuildAreaRowWeights(int sourceRows, int outputRows, bool fullCoverage,
                                 double sourcePerOutput);
// Lanczos-4 weights for shrinking `sourceRows` rows to `outputRows`. Empty
// when enlarging.
LanczosRowTable BuildLanczos4RowWeights(int sourceRows, int outputRows);

// Returns the source as CV_32FC3 with its long edge at most `targetLongEdge`
// (area mode never enlarges; Lanczos mode enlarges from one full read).
// Every strip read must come back CV_32FC3 at the requested size. Empty on
// a failed read or when cancelled, even after the last strip.
cv::Mat DownscaleRegionalSource(int width, int height, unsigned targetLongEdge, int mode,
                                const DownscaleRegionReader& reader, const CancelToken& cancel,
                                std::string* error, int stripRows);

}  // namespace vell

// The requests and result of the roll models built from density anchors:
// the dual-anchor model and the manual density anchors take an
// AnchorFitRequest; the anchored-shape compile refines a baseline roll model
// from an AnchoredShapeRequest. Plain value records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/film/analysis/roll_statistics_settings.h"
#include "engine/film/roll_film_model.h"

namespace vell {

struct AnchorFitRequest {
  std::vector<RollFrameStat> frames;  // one per frame, in frame order
  std::vector<std::int32_t> selectedFrames;
  bool restrictToSelection = false;  // true: only the frames in selectedFrames take part
  // tailPercentile and framePercentile are read; the record goes to the
  // per-frame fan-out unchanged.
  RollStatisticsSettings statistics;
  // A channel whose bright anchor is not above its base gets the extent 1
  // instead of failing the model.
  bool acceptDegenerateExtent = false;
};

// Whether frame `index` may take part: always, unless the request is
// restricted to its selection and does not list the frame.
inline bool FrameInSelection(const AnchorFitRequest& request, std::size_t index) {
  if (!request.restrictToSelection) return true;
  return std::any_of(request.selectedFrames.begin(), request.selectedFrames.end(),
                     [index](std::int32_t frame) { return frame >= 0 && static_cast<std::size_t>(frame) == index; });
}

// The method tag of the anchored-shape compile's results.
inline constexpr const char* kAnchoredShapeMethod = "cpu_anchored_shape_v4";

struct AnchoredShapeRequest {
  std::vector<RollFrameStat> frames;
  std::vector<std::int32_t> selectedFrames;
  bool restrictToSelection = false;
  RollFilmModel baseline;  // the roll model the compile refines
};

struct AnchoredShapeResult {
  bool ok = false;
  bool refined = false;  // the compile replaced the baseline's shape
  std::string reason;
  std::string method;
  std::int32_t regions = 0;  // what the compile used
  std::int32_t frames = 0;
  RollFilmModel model;
};

}  // namespace vell

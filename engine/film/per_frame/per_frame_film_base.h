// A frame's own film base: the density of its unexposed film, per channel.
// It starts from the clean film base the film-base statistics find and, for
// an unrotated crop, refines it from the uniform unexposed bands along the
// frame's edges: a band at the top and one at the bottom that agree,
// confirmed by one at the left or right and checked against the frame's
// least dense picture content. Without clean film base it is built from the
// strips outside the crop instead.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/partial_selection.h"

namespace vell {

struct FilmBaseEstimate {
  RgbSample density{0.0f, 0.0f, 0.0f};  // meaningful only when present
  bool present = false;
};

// The per-channel median of a run of uniform edge lines and the run's
// weight (the sum of its lines' uniform fractions).
struct EdgeBandCandidate {
  RgbSample density{0.0f, 0.0f, 0.0f};
  float weight = 0.0f;
};

// A strip outside the crop whose lines are rows, or columns when
// `linesAreColumns` is set.
struct StripRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool linesAreColumns = false;
};

// Crop insets in percent: left, top, right, bottom (left and right of the
// width, top and bottom of the height).
using CropInsets = std::array<float, 4>;

// The pixel rectangle inside the insets, each edge truncated towards zero.
// May be empty or inverted for implausible insets.
cv::Rect InteriorOfCropInsets(const CropInsets& insets, cv::Size image);

// The stage "per_frame_film_base" (index -1). `image`: linear transmittance,
// CV_32FC3. Absent when neither the statistics nor the strips find a film
// base; never fails otherwise. Cancellation throws FilmFitCancelled.
FilmBaseEstimate MeasurePerFrameFilmBase(const cv::Mat& image, const CropInsets& insets, const EngineCallHooks& hooks,
                                         float cropAngleDegrees);

// The estimate refined from the frame's edge bands; the estimate itself
// when nothing better is found.
RgbSample RefineFilmBaseFromEdges(const cv::Mat& image, cv::Rect interior, const RgbSample& estimate,
                                  const EngineCallHooks& hooks);

// Uniform bands along one edge, from the edge inwards: axis 0 scans rows
// from the top (or the bottom with `farSide`), axis 1 columns from the left
// (or the right).
std::vector<EdgeBandCandidate> CollectEdgeBandCandidates(const cv::Mat& image, int axis, bool farSide,
                                                         const EngineCallHooks& hooks);

// The film base of a strip from its least dense uniform lines; absent when
// the strip is too small or too few lines agree.
FilmBaseEstimate EstimateStripFilmBase(const cv::Mat& image, const StripRect& strip, const EngineCallHooks& hooks);

}  // namespace vell

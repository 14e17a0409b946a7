// Edited positive pixels of any rectangle of a working source, in ACEScg:
// colour bridge, pre-tone, local tone through the guide (when shadows or
// highlights are set), post-tone. The renderer is itself a region reader of
// the same shape as the source reader it wraps, so callers read rendered
// rectangles exactly as they read source rectangles. Rectangles are worked
// in tiles of at most 2^20 pixels.
#pragma once

#include <memory>
#include <string>

#include "engine/color/output/positive_working_source.h"

namespace vell {

// Copies share the working source and the guide and copy the reader and the
// cancel token. No mutable state: calls on different threads are
// independent (the reader and the token are called on the calling thread).
class PositiveTileRenderer {
 public:
  // An empty renderer: refuses every call with "positive_source_reader_invalid".
  PositiveTileRenderer() = default;

  explicit operator bool() const { return source_ != nullptr; }

  // The rectangle (source pixels, inside the source) as CV_32FC3 ACEScg.
  // On failure false with one reason, and `output` is unchanged.
  bool operator()(const cv::Rect& rect, cv::Mat* output, std::string* reason = nullptr) const {
    return RenderPositiveTiles(rect, output, reason);
  }
  bool RenderPositiveTiles(const cv::Rect& rect, cv::Mat* output, std::string* reason = nullptr) const;

 private:
  friend PositiveTileRenderer MakePositiveTileRenderer(std::shared_ptr<const PositiveWorkingSource>,
                                                       std::shared_ptr<const PositiveLocalToneGuide>,
                                                       PositiveRegionReader, ApplyBackend&, int, CancelToken,
                                                       std::string*);

  bool RenderTile(const cv::Rect& tile, const std::string& localKey, cv::Mat& result, std::string* reason) const;

  std::shared_ptr<const PositiveWorkingSource> source_;
  std::shared_ptr<const PositiveLocalToneGuide> guide_;
  PositiveRegionReader reader_;
  ApplyBackend* backend_ = nullptr;
  int execution_ = 0;
  CancelToken cancel_;
};

// Refuses (empty renderer, one reason) a missing source or reader, an
// execution above 2, and, when shadows or highlights are set, a guide that is
// missing or was built for another source.
PositiveTileRenderer MakePositiveTileRenderer(std::shared_ptr<const PositiveWorkingSource> source,
                                              std::shared_ptr<const PositiveLocalToneGuide> guide,
                                              PositiveRegionReader reader, ApplyBackend& backend, int execution,
                                              CancelToken cancel, std::string* reason = nullptr);

// The colour bridge and the pre-tone stage of one tile.
bool PreTonePositiveTile(const cv::Mat& tile, const PositiveWorkingSource& source, ApplyBackend& backend,
                         int execution, cv::Mat* output, std::string* reason = nullptr);

}  // namespace vell

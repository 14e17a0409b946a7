// The region reader of a composed trichrome TIFF source: reads 16-bit RGB
// rectangles through the TIFF region reader under the source's mutex and
// converts them to float outside it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "engine/input/readers/tiff_region_reader.h"

namespace vell {

struct RawDecodeContext;

class ReadTrichromeTiffRegion {
 public:
  ReadTrichromeTiffRegion(std::shared_ptr<TiffRegionReader> reader, std::shared_ptr<std::mutex> mutex,
                          std::shared_ptr<const RawDecodeContext> context);
  bool operator()(const cv::Rect& rect, cv::Mat* out, std::string* error) const;

 private:
  std::shared_ptr<TiffRegionReader> reader_;
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<const RawDecodeContext> context_;
};

}  // namespace vell

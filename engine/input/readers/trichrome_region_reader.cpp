#include "engine/input/readers/trichrome_region_reader.h"

#include <opencv2/imgproc.hpp>

#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/regular_decode_context.h"

namespace vell {

ReadTrichromeTiffRegion::ReadTrichromeTiffRegion(std::shared_ptr<TiffRegionReader> reader,
                                                 std::shared_ptr<std::mutex> mutex,
                                                 std::shared_ptr<const RawDecodeContext> context)
    : reader_(std::move(reader)), mutex_(std::move(mutex)), context_(std::move(context)) {}

bool ReadTrichromeTiffRegion::operator()(const cv::Rect& rect, cv::Mat* out, std::string* error) const {
  if (!out || !reader_ || !mutex_) {
    if (error) *error = input_reason::kTiffRegionBounds;
    return false;
  }
  cv::Mat bgr16;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    if (!ReadTiffRegion(reader_.get(), rect, &bgr16, error)) return false;
  }
  if (bgr16.type() != CV_16UC3) {
    if (error) *error = input_reason::kTiffBlockDecodeFailed;
    return false;
  }
  cv::Mat rgb16;
  cv::cvtColor(bgr16, rgb16, cv::COLOR_BGR2RGB);
  bgr16.release();
  DecodedImage image;
  // 65537 / 2^32: one step of 1/65535 in single precision.
  rgb16.convertTo(image.image, CV_32FC3, 65537.0 / 4294967296.0);
  rgb16.release();
  image.domain = kDomainWorking;
  DecodedImage converted = RegularContextApplyInputIcc(std::move(image), context_.get(), error);
  if (converted.image.empty()) return false;
  *out = converted.image;
  if (error) error->clear();
  return true;
}

}  // namespace vell

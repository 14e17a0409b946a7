#include "engine/input/trichrome_tiff_region.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/decoded_image.h"
#include "engine/input/input_icc_binding.h"

namespace vell {

bool ReadTrichromeTiffRegion(TrichromeTiffRegionState& state, const cv::Rect& rect, cv::Mat* out,
                             std::string* error) {
  if (out == nullptr || !state.reader) {
    if (error != nullptr) *error = "tiff_region_bounds";
    return false;
  }
  cv::Mat raw;
  {
    std::unique_lock<std::mutex> lock;
    if (state.mutex) lock = std::unique_lock<std::mutex>(*state.mutex);
    if (!ReadTiffRegion(state.reader.get(), rect, &raw, error)) return false;
  }
  if (raw.type() != CV_16UC3) {
    if (error != nullptr) *error = "tiff_block_decode_failed";
    return false;
  }
  cv::Mat rgb;
  cv::cvtColor(raw, rgb, cv::COLOR_BGR2RGB);
  raw.release();
  DecodedImage image;
  // 65537 / 2^32: one step of 1/65535 in single precision.
  rgb.convertTo(image.image, CV_32FC3, 65537.0 / 4294967296.0);
  rgb.release();
  image.domain = kDomainSensor;
  DecodedImage bound = ApplyInputIccBinding(std::move(image), state.context.get(), error);
  if (bound.image.empty()) return false;
  *out = bound.image;
  if (error != nullptr) error->clear();
  return true;
}

RegionalReader MakeTrichromeTiffRegionReader(std::shared_ptr<TrichromeTiffRegionState> state) {
  return [state](const cv::Rect& rect, cv::Mat* out, std::string* error) {
    return ReadTrichromeTiffRegion(*state, rect, out, error);
  };
}

}  // namespace vell

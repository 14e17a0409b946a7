#include "engine/input/regional_image_source.h"

#include "engine/input/regular_icc_transform.h"

namespace vell {

namespace {
void NoRawDecoder(RegionalRawDecoder*) {}
}  // namespace

RegionalImageSource::RegionalImageSource() : rawDecoder(nullptr, &NoRawDecoder) {}

RegionalImageSource::~RegionalImageSource() = default;

cv::Size RegionalImageSource::SourceSize() const {
  if (tiffReader) return cv::Size(static_cast<int>(tiffReader->width), static_cast<int>(tiffReader->height));
  return size;
}

}  // namespace vell

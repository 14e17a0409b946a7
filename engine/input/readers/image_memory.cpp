#include "engine/input/readers/image_memory.h"

namespace vell {

std::uint64_t ImageByteSize(const cv::Mat& image) {
  return image.empty() ? 0 : static_cast<std::uint64_t>(image.total()) * image.elemSize();
}

cv::Mat CopyToAllocator(const cv::Mat& image, cv::MatAllocator* allocator) {
  if (allocator == nullptr || image.empty()) return image;
  if (image.allocator == allocator || (image.u != nullptr && image.u->currAllocator == allocator)) return image;
  cv::Mat copy;
  copy.allocator = allocator;
  image.copyTo(copy);
  return copy;
}

}  // namespace vell

// Where a decoded image lives and what it costs: byte sizes and the copy
// into a caller's allocator.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vell {

// 0 for an empty matrix, else total elements x element size.
std::uint64_t ImageByteSize(const cv::Mat& image);

// The same image when no allocator is given, the image is empty or already
// lives in that allocator's memory; else a copy allocated from it.
cv::Mat CopyToAllocator(const cv::Mat& image, cv::MatAllocator* allocator);

}  // namespace vell

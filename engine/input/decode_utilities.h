// Small helpers shared by the decoders: image byte sizes, the 8-bit preview
// of a decoded input and the fixed linear sRGB to linear Rec.2020 matrix.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "engine/input/decoded_image.h"

namespace vell {

struct RawDecodeContext;

// 0 for an empty matrix, else total elements x element size.
std::uint64_t ImageByteSize(const cv::Mat& image);

// The same image when no allocator is given, the image is empty or already
// lives in that allocator's memory; else a copy allocated from it.
cv::Mat CopyToAllocator(const cv::Mat& image, cv::MatAllocator* allocator);

// Clamped 0..1, 8-bit, blue-green-red (one channel replicated); empty for
// two- or four-channel images. A RAW-photo context (intent 1 or 2) with a
// working-domain image needs the RAW original rendering and gives empty.
cv::Mat MakeInputPreview(const DecodedImage& image, const RawDecodeContext* context);

struct LinearSrgbToRec2020Matrix {
  std::array<double, 9> m{};  // row-major
  bool valid = false;
};
// Computed once with Little CMS (thread-safe) and read-only afterwards.
const LinearSrgbToRec2020Matrix& ComputeLinearSrgbToRec2020Matrix();

}  // namespace vell

// Small helpers shared by the decoders: image byte sizes, the 8-bit preview
// of a decoded input and the fixed linear sRGB to linear Rec.2020 matrix.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/decoded_image.h"

class LibRaw;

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

// Opens a camera RAW file with LibRaw, merging the frames of a Pentax
// pixel-shift capture (skipped in technical mode), then runs the DNG probe.
// LibRaw's status (0 success); "allocation_failed",
// "raw_pixel_shift_merge_unavailable" or the probe's refusal in `reason`.
int OpenRawWithPixelShiftMerge(LibRaw& raw, const std::string& path, std::string* reason, bool technical);

// One embedded thumbnail as LibRaw lists it; format 4 is JPEG.
struct RawThumbnailInfo {
  int format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t length = 0;
};

// The smallest JPEG thumbnail (first on a tie) whose long edge is at least
// `minimumLongEdge` and, when the main thumbnail has a size, whose aspect
// ratio is within 1 % of it: its index in `items` (at most 8 looked at), or
// -1.
int ChooseThumbnailFromList(const std::vector<RawThumbnailInfo>& items, std::uint32_t mainWidth,
                            std::uint32_t mainHeight, std::int32_t minimumLongEdge);
// The same over an opened processor's thumbnails.
int ChooseRawThumbnail(LibRaw& raw, std::int32_t minimumLongEdge);

// Bytes needed to decode a thumbnail for a target long edge: encoded bytes
// (the file size when the thumbnail's length is 0) + 9 bytes per decoded
// pixel at the chosen JPEG scale + 32 MiB. Thumbnail sizes of 0 fall back to
// the larger of the raw and image sizes. The all-ones value when it cannot
// be estimated; callers then do not admit the decode.
inline constexpr std::uint64_t kThumbnailEstimateUnknown = ~std::uint64_t{0};
std::uint64_t EstimateThumbnailBytes(std::uint64_t width, std::uint64_t height, std::uint64_t encodedBytes,
                                     std::int32_t targetLongEdge, bool allowScaling);
// Index -1: the main thumbnail.
std::uint64_t EstimateThumbnailDecodeBytes(LibRaw& raw, const std::string& path, std::int32_t targetLongEdge,
                                           bool allowScaling, int thumbnailIndex);

struct LinearSrgbToRec2020Matrix {
  std::array<double, 9> m{};  // row-major
  bool valid = false;
};
// Computed once with Little CMS (thread-safe) and read-only afterwards.
const LinearSrgbToRec2020Matrix& ComputeLinearSrgbToRec2020Matrix();

}  // namespace vell

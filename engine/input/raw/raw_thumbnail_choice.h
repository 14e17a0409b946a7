// Choosing and costing the thumbnails embedded in a camera RAW file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LibRaw;

namespace vell {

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

}  // namespace vell

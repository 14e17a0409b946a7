// Original thumbnails from the previews embedded in camera RAW files, for
// decodes that no decode context asks to render from the sensor data.
#pragma once

#include <cstdint>
#include <filesystem>

#include <opencv2/core/mat.hpp>

namespace vell {

struct RawDecodeContext;

// Bytes needed to decode the embedded thumbnail best suited to `targetEdge`
// (see EstimateThumbnailDecodeBytes): 0 when a context is given (the
// embedded thumbnail does not show a rendered original), the all-ones value
// when the file is no camera RAW or LibRaw cannot open it.
std::uint64_t EstimateEmbeddedRawThumbnailCost(const std::filesystem::path& path, int targetEdge,
                                               const RawDecodeContext* context);

// The thumbnail as 8-bit blue-green-red; JPEG thumbnails are decoded at the
// smallest power-of-two reduction that still covers `targetEdge`. Empty
// with a context, for files that are no camera RAW, when the estimate
// (before or after unpacking) is unknown or exceeds `budget`, and for
// thumbnail formats other than JPEG and 8-bit RGB.
cv::Mat DecodeEmbeddedRawThumbnail(const std::filesystem::path& path, int targetEdge, std::uint64_t budget,
                                   const RawDecodeContext* context);

// OpenCV's imdecode flag for a JPEG thumbnail with that long edge: 65 (one
// eighth), 33 (one quarter) or 17 (one half), the first whose reduced long
// edge still reaches `targetEdge`, else 1 (full colour); 1 for a target
// below 1.
int EmbeddedJpegDecodeFlag(int longEdge, int targetEdge);

}  // namespace vell

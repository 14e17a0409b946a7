// Thumbnail-size and row-streamed decoding of regular images (PNG, JPEG,
// TIFF) without holding the full-resolution picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "foundation/threads/cancel_token.h"

namespace vell {

struct RawDecodeContext;
struct TiffRegionReader;

// (first row, row count, output) -> bool; rows are requested in order.
using RowReader = std::function<bool(int, int, cv::Mat*)>;
// (picture size, row reader) -> result (empty = failure).
using RowConsumer = std::function<cv::Mat(cv::Size, const RowReader&)>;
// A band of converted rows (first row, CV_32FC3 rows) -> keep going.
using BandConsumer = std::function<bool(int, const cv::Mat&)>;

// max(1, round(M * w / L)) x max(1, round(M * h / L)) when M < L = max(w, h),
// else the full size; halves round to even.
cv::Size ReducedSize(int width, int height, int maxEdge);

// CV_8UC3 blue-green-red sRGB at a long edge of at most maxEdge (1..4096).
cv::Mat DecodeRegularDisplayImage(const std::string& path, int maxEdge, const RawDecodeContext* context,
                                  const CancelToken& cancel);

// PNG in its own depth (8/16 bits, one or three channels, blue-green-red),
// area-downscaled band by band. With a consumer, the consumer receives the
// full size and a row reader instead.
cv::Mat DecodePngReduced(const std::string& path, int maxEdge, const CancelToken& cancel,
                         std::vector<std::uint8_t>* profileOut, const RowConsumer& consumer = {});

cv::Mat ReadTiffReduced(TiffRegionReader* reader, int maxEdge, const CancelToken& cancel);

// JPEG (8-bit, one or three components) reduced to maxEdge; libjpeg scales
// by 1/2, 1/4 or 1/8 first when that keeps twice the target. With a
// consumer the rows are streamed at full size (no libjpeg scaling); with
// `sizeOut` only the reduced size of a baseline three-component file is
// reported (width in the low 32 bits, height in the high 32 bits).
cv::Mat DecodeJpegReduced(const std::string& path, int maxEdge, const CancelToken& cancel,
                          const RowConsumer& consumer = {}, std::uint64_t* sizeOut = nullptr);

// Streams PNG and JPEG rows converted to linear working RGB.
cv::Mat DecodeRegularRows(const std::string& path, const RawDecodeContext* context, const CancelToken& cancel,
                          const RowConsumer& consumer);
// Streams a JPEG whose reduced size equals `size` band by band.
bool DecodeRegularRowsAtSize(const std::string& path, std::uint64_t packedSize, const RawDecodeContext* context,
                             const CancelToken& cancel, const BandConsumer& consumer);
cv::Size ProbeJpegReducedSize(const std::string& path);

}  // namespace vell

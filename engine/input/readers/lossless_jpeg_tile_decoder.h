// Decoder for the 16-bit lossless JPEG tiles of linear DNGs.
//
// Accepts exactly one form: a baseline-free lossless stream (SOF3) of 16-bit
// precision with three components, 1x1 sampling, one interleaved scan that
// holds the three components in frame order, a predictor of 1 to 7 and no
// point transform. Restart intervals that are whole multiples of a row are
// honoured. Every other form, and every corrupt or truncated stream, is a
// failure; the caller turns that into its reason code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cv {
class Mat;
}

namespace vell {

// Decodes `compressed` into `tile`, which must already be a CV_16UC3 matrix
// of the stream's exact size; rows are written in place, samples in stream
// component order. Returns false (tile contents then unspecified) on any
// deviation from the accepted form or any corrupt data.
bool DecodeLosslessJpegTile(std::span<const std::uint8_t> compressed, cv::Mat& tile);

}  // namespace vell

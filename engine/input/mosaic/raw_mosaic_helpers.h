// Small pure helpers shared by the RAW decoders: Bayer phase recognition,
// cameras that need LibRaw's Phase One corrections, black-level rules and
// hints, the camera-constants raw crop and aperture scaling, 2x2 cell
// averaging and a per-channel 16-bit lookup table.
//
// CFA colours: 0 red, 1 green, 2 blue, 3 second green, 6 unknown. A 2x2 cell
// lists the colours of (0,0), (0,1), (1,0), (1,1).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

// RGGB, BGGR, GRBG or GBRG (second green counted as green); never for
// filters 0 (no mosaic) or 9 (X-Trans).
bool IsBayerPattern(std::uint32_t filters, const std::array<int, 4>& cell);

// Exact camera text ("make model") on the Phase One corrected list, for
// colour-space codes 4 to 10.
bool IsPhaseOneCorrectedBayerCamera(const std::string& cameraText, std::int32_t cameraColorSpace);

// True when Canon's makernote channel black levels replace LibRaw's black.
bool CanonChannelBlackApplies(std::uint32_t black, std::uint32_t maximum, int normalWhiteLevel,
                              int specularWhiteLevel, const std::array<int, 4>& channelBlack);

// The black hint of Sony linear (non-mosaic, four-component) captures: 512
// for all four channels when black is 1024 and no per-channel black is set.
bool LinearBlackHint(const std::string& cameraText, std::uint32_t filters, int colors, bool hasMosaic,
                     bool hasFourComponentImage, std::uint32_t black, const std::uint32_t* cblack,
                     std::array<float, 4>& out);

struct MaskedAreaMeans {
  std::array<std::int32_t, 4> means{0, 0, 0, 0};
  bool valid = false;
};
// Per-colour means of the samples inside masked rectangles (top, left,
// bottom, right; clamped to the raw frame).
MaskedAreaMeans MaskedAreaChannelMeans(const std::uint16_t* mosaic, int rawRows, int rawWidth, int pixelsPerRow,
                                       int rowOrigin, int columnOrigin, std::uint32_t filters,
                                       const std::vector<std::array<int, 4>>& rectangles);

// Applies a camera-constants raw crop (x, y, width, height; a negative size
// counts from the far edge) to the window in x, y, width, height. False,
// leaving the window unchanged, when it does not apply.
bool ApplyCameraConstantsRawCrop(int cropX, int cropY, int cropWidth, int cropHeight, int rawWidth, int rawRows,
                                 int& x, int& y, int& width, int& height);

// The camera-constants aperture scaling for an f-number.
float ApertureScale(const std::vector<std::pair<float, float>>& apertureScales, float fNumber);

// Half-size RGB from 2x2 cells of a 16-bit mosaic; blacks and scales are
// indexed by cell position. Empty when the inputs are unusable.
cv::Mat AverageBayerCells(cv::Mat& output, const cv::Mat& mosaic, const std::array<int, 4>& cell,
                          const std::array<float, 4>& black, const std::array<float, 4>& scale);

// 4 x 65536 16-bit table: row k maps a sample of colour k to
// min(scale(k) * max(i - black(k), 0), range) * 65535 / range.
cv::Mat BuildChannelLookupTable(const std::array<float, 4>& black, const std::array<float, 4>& scale,
                                std::uint32_t cblack4, std::uint32_t cblack5, float range);

}  // namespace vell

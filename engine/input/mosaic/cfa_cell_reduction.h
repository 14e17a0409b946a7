// Half-size reduction of a sensor mosaic without demosaicing: every 2x2 cell
// of the visible window becomes one RGB pixel (red = mean of the red sites,
// green = mean of both green classes, blue = mean of the blue sites), after
// black subtraction and per-channel scaling. Also the whole-channel black
// level that regional decodes subtract.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <libraw/libraw_types.h>

namespace cv {
class Mat;
class Range;
}  // namespace cv

class LibRaw;

namespace vell {

struct CameraConstants;

// LibRaw's colour lookup of a raw site, copied out of an identified
// processor so that it can be evaluated without one.
struct CfaColourLookup {
  static constexpr int kPeriod = 48;  // multiple of the 16-row, 8-column and 6 x 6 repeats

  unsigned filters = 0;
  int fujiWidth = 0;
  bool fujiLayout = false;
  // fcol() over kPeriod x kPeriod sites, used for pattern codes 1..999.
  std::array<std::uint8_t, kPeriod * kPeriod> table{};

  // 0 red, 1 green, 2 blue, 3 second green.
  int Colour(int row, int column) const;
};

CfaColourLookup CfaColourLookupFrom(LibRaw& processor);

// Black level of a site of colour `channel` at raw (row, column): the
// masked-area black when measured, else LibRaw's black + cblack[channel]
// + the pattern entry of the site; then the camera constants' black.
float SiteBlackLevel(const libraw_colordata_t& colorData, const CameraConstants& constants, int channel, int row,
                     int column);

// Whole-channel black: as SiteBlackLevel, with the pattern's first entry
// whatever the site.
float ChannelBlackLevel(const libraw_colordata_t& colorData, const CameraConstants& constants, int channel);

// Everything the reduction body reads; owned by the caller and alive while
// it runs.
struct CfaCellReductionInput {
  const std::uint16_t* raw = nullptr;  // raw row 0, column 0
  std::size_t rawStride = 0;           // values per raw row
  int columnOrigin = 0;                // visible window origin in the raw buffer
  int rowOrigin = 0;
  int outputWidth = 0;
  int rowOffset = 0;  // added to the output row of each range for the raw row
  cv::Mat* output = nullptr;  // CV_32FC3
  const CfaColourLookup* colours = nullptr;
  const libraw_colordata_t* colorData = nullptr;
  const CameraConstants* constants = nullptr;
  std::array<float, 4> scale{1.0f, 1.0f, 1.0f, 1.0f};
};

// The parallel body: fills output rows range.start .. range.end - 1. Output
// row i reads raw rows rowOrigin + 2 (i + rowOffset) and the next one. No
// allocation; one pass over each raw value.
void ReduceCfaCellsRows(const CfaCellReductionInput& input, const cv::Range& range);

// Runs the body over `rows` output rows with OpenCV's parallel loop. False
// when the input is unusable (missing buffer, output not CV_32FC3 of at
// least `rows` x outputWidth).
bool ReduceCfaCells(const CfaCellReductionInput& input, int rows);

}  // namespace vell

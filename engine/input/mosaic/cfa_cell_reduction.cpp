#include "engine/input/mosaic/cfa_cell_reduction.h"

#include <algorithm>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/camera/camera_constants.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

// LibRaw's Bayer lookup of pattern codes above 999.
int BayerColour(unsigned filters, int row, int column) {
  return static_cast<int>((filters >> ((((row << 1) & 14) | (column & 1)) << 1)) & 3u);
}

int Wrap(int value, int period) {
  const int m = value % period;
  return m < 0 ? m + period : m;
}

float ConstantsBlack(const CameraConstants& constants, int channel, float black) {
  if (!constants.black.present) return black;
  const float value = constants.black.values[static_cast<std::size_t>(channel)];
  return constants.black.offsetEncoded ? std::max(black, value) : black + value;
}

float PatternEntry(const libraw_colordata_t& color, int row, int column) {
  const unsigned rows = color.cblack[4];
  const unsigned columns = color.cblack[5];
  if (rows == 0 || columns == 0) return 0.0f;
  const std::uint64_t p = static_cast<std::uint64_t>(static_cast<unsigned>(Wrap(column, static_cast<int>(columns)))) +
                          std::uint64_t{columns} * static_cast<unsigned>(Wrap(row, static_cast<int>(rows)));
  return p < 4098 ? static_cast<float>(color.cblack[6 + p]) : 0.0f;
}

}  // namespace

int CfaColourLookup::Colour(int row, int column) const {
  if (filters == 0) return 0;
  if (filters > 999) {
    int r = row;
    int c = column;
    if (fujiWidth != 0) {
      if (fujiLayout) {
        r = fujiWidth - 1 - column + (row >> 1);
        c = column + ((row + 1) >> 1);
      } else {
        r = fujiWidth - 1 + row - (column >> 1);
        c = row + ((column + 1) >> 1);
      }
    }
    return BayerColour(filters, r, c);
  }
  const int colour = table[static_cast<std::size_t>(Wrap(row, kPeriod) * kPeriod + Wrap(column, kPeriod))];
  return colour >= 4 ? 0 : colour;
}

CfaColourLookup CfaColourLookupFrom(LibRaw& processor) {
  CfaColourLookup lookup;
  lookup.filters = processor.imgdata.idata.filters;
  libraw_internal_data_t* internal = processor.get_internal_data_pointer();
  lookup.fujiWidth = internal->internal_output_params.fuji_width;
  lookup.fujiLayout = internal->unpacker_data.fuji_layout != 0;
  if (lookup.filters != 0 && lookup.filters <= 999) {
    for (int r = 0; r < CfaColourLookup::kPeriod; ++r) {
      for (int c = 0; c < CfaColourLookup::kPeriod; ++c) {
        const int colour = processor.fcol(r, c);
        lookup.table[static_cast<std::size_t>(r * CfaColourLookup::kPeriod + c)] =
            static_cast<std::uint8_t>(colour < 0 || colour > 255 ? 0 : colour);
      }
    }
  }
  return lookup;
}

float SiteBlackLevel(const libraw_colordata_t& colorData, const CameraConstants& constants, int channel, int row,
                     int column) {
  channel &= 3;
  float black;
  if (constants.hasMaskedBlack) {
    black = constants.maskedBlack[static_cast<std::size_t>(channel)];
  } else {
    black = static_cast<float>(colorData.black) + static_cast<float>(colorData.cblack[channel]) +
            PatternEntry(colorData, row, column);
  }
  return ConstantsBlack(constants, channel, black);
}

float ChannelBlackLevel(const libraw_colordata_t& colorData, const CameraConstants& constants, int channel) {
  channel &= 3;
  float black;
  if (constants.hasMaskedBlack) {
    black = constants.maskedBlack[static_cast<std::size_t>(channel)];
  } else {
    black = static_cast<float>(colorData.black) + static_cast<float>(colorData.cblack[channel]);
    if (colorData.cblack[4] != 0 && colorData.cblack[5] != 0) black += static_cast<float>(colorData.cblack[6]);
  }
  return ConstantsBlack(constants, channel, black);
}

void ReduceCfaCellsRows(const CfaCellReductionInput& in, const cv::Range& range) {
  const CfaColourLookup& colours = *in.colours;
  const libraw_colordata_t& color = *in.colorData;
  const CameraConstants& constants = *in.constants;
  for (int i = range.start; i < range.end; ++i) {
    auto* out = in.output->ptr<cv::Vec3f>(i);
    const int r0 = in.rowOrigin + 2 * (i + in.rowOffset);
    for (int j = 0; j < in.outputWidth; ++j) {
      const int c0 = in.columnOrigin + 2 * j;
      float sum[3] = {0.0f, 0.0f, 0.0f};
      int count[3] = {0, 0, 0};
      for (int dr = 0; dr < 2; ++dr) {
        const int row = r0 + dr;
        const std::uint16_t* line = in.raw + static_cast<std::size_t>(row) * in.rawStride;
        for (int dc = 0; dc < 2; ++dc) {
          const int column = c0 + dc;
          const int c = colours.Colour(row, column);
          const float black = SiteBlackLevel(color, constants, c, row, column);
          const float v = std::max(static_cast<float>(line[column]) - black, 0.0f) * in.scale[static_cast<std::size_t>(c & 3)];
          const int cls = (c == 1 || c == 3) ? 1 : (c == 2 ? 2 : 0);
          sum[cls] += v;
          ++count[cls];
        }
      }
      for (int k = 0; k < 3; ++k) out[j][k] = count[k] > 0 ? sum[k] / static_cast<float>(count[k]) : 0.0f;
    }
  }
}

bool ReduceCfaCells(const CfaCellReductionInput& input, int rows) {
  if (input.raw == nullptr || input.output == nullptr || input.colours == nullptr || input.colorData == nullptr ||
      input.constants == nullptr || rows < 0 || input.outputWidth < 0) {
    return false;
  }
  if (input.output->type() != CV_32FC3 || input.output->rows < rows || input.output->cols < input.outputWidth) {
    return false;
  }
  const int budget = RowBandCount(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(input.outputWidth));
  ParallelRows(rows, budget, [&input](int firstRow, int endRow) { ReduceCfaCellsRows(input, cv::Range(firstRow, endRow)); });
  return true;
}

}  // namespace vell

// How a camera RAW file would be read: its regional decoder family, output
// size and memory figures. The empty plan has every member zero.
#pragma once

#include <cstdint>

namespace vell {

enum RawDecodeMode : std::uint32_t {
  kRawDecodeWhole = 0,
  kRawDecodeUnpackedBayer = 1,
  kRawDecodePhaseOneCorrectedBayer = 2,
  kRawDecodeLosslessDngBayer = 3,
  kRawDecodeSonyLosslessBayer = 4,
  kRawDecodePackedDngBayer = 5,
  kRawDecodePanasonicC7Bayer = 6,
  kRawDecodeHasselbladX2dBayer = 7,
  kRawDecodeTiledLinearDng = 8,
  kRawDecodeOlympusBayer = 9,
};

struct RawDecodePlan {
  std::uint32_t mode = kRawDecodeWhole;
  std::int32_t width = 0;  // visible size
  std::int32_t height = 0;
  std::uint64_t rawBytes = 0;  // the unpacked mosaic
  bool exactRowStride = false;
  std::uint64_t extraWorkingBytes = 0;  // besides the mosaic (the tiled reader's budget)
  bool tiledLinearDng = false;
  bool phaseOneIq4Qualified = false;
  std::uint64_t fourColorBytes = 0;  // four-colour multi-shot captures
  std::uint64_t halfCellCount = 0;  // half-cell routes on very large sensors
};

}  // namespace vell

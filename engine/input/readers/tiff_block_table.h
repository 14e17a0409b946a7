// The strip or tile table of a TIFF directory, checked against the image it
// claims to hold and the file it sits in, before any block is read.
#pragma once

#include <cstdint>
#include <string>

struct tiff;

namespace vell {

struct TiffBlockTableCheck {
  // Empty when the table is sound; else "tiff_invalid_block",
  // "tiff_invalid_block_count", "tiff_invalid_block_extent" or
  // "tiff_encoded_block_floor".
  std::string reason;
  // A block reaches past the end of the file: the file was cut short.
  bool truncated = false;
  std::string detail;  // the block and the figures that failed, for the log
};

// The current directory needs one table entry per strip or tile its width,
// height and block size make; every block must be non-empty, lie inside the
// file and hold at most `maxEncodedBlockBytes`; an uncompressed block must
// hold at least the bytes of its own rows.
TiffBlockTableCheck CheckTiffBlockTable(tiff* tif, std::uint64_t maxEncodedBlockBytes);

}  // namespace vell

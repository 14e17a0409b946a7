#include "engine/input/readers/tiff_block_table.h"

#include <tiffio.h>

#include <algorithm>

#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

TiffBlockTableCheck Fail(const char* reason, std::string detail, bool truncated = false) {
  TiffBlockTableCheck check;
  check.reason = reason;
  check.truncated = truncated;
  check.detail = std::move(detail);
  return check;
}

}  // namespace

TiffBlockTableCheck CheckTiffBlockTable(TIFF* tif, std::uint64_t maxEncodedBlockBytes) {
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      width == 0 || height == 0) {
    return Fail(input_reason::kTiffInvalidBlock, "no image size");
  }
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t blockWidth = width, blockHeight = height;
  if (tiled) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight) != 1 || blockWidth == 0 || blockHeight == 0) {
      return Fail(input_reason::kTiffInvalidBlock, "no tile size");
    }
  } else {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    blockHeight = std::min(std::max<std::uint32_t>(rowsPerStrip, 1), height);
  }
  const std::uint64_t across = (std::uint64_t{width} + blockWidth - 1) / blockWidth;
  const std::uint64_t down = (std::uint64_t{height} + blockHeight - 1) / blockHeight;
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  const std::uint64_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (blocks == 0 || blocks != across * down * planes) {
    return Fail(input_reason::kTiffInvalidBlockCount,
                "blocks=" + std::to_string(blocks) + " expected=" + std::to_string(across * down * planes));
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
  const std::uint64_t fullBlockBytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    int offsetError = 0, countError = 0;
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, index, &offsetError);
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, index, &countError);
    const std::string where = "block=" + std::to_string(i) + " offset=" + std::to_string(offset) +
                              " bytes=" + std::to_string(count) + " file=" + std::to_string(fileSize);
    if (offsetError != 0 || countError != 0 || count == 0 || offset == 0) {
      return Fail(input_reason::kTiffInvalidBlockExtent, where);
    }
    if (offset > fileSize || count > fileSize - offset) {
      return Fail(input_reason::kTiffInvalidBlockExtent, where, true);
    }
    if (count > maxEncodedBlockBytes) return Fail(input_reason::kTiffEncodedBlockFloor, where);
    if (compression == COMPRESSION_NONE) {
      // The last strip of a plane may hold fewer rows.
      std::uint64_t needed = fullBlockBytes;
      if (!tiled) {
        const std::uint64_t row = (i % down) * blockHeight;
        needed = TIFFVStripSize64(tif, static_cast<std::uint32_t>(std::min<std::uint64_t>(blockHeight, height - row)));
      }
      if (count < needed) return Fail(input_reason::kTiffInvalidBlockExtent, where + " needed=" + std::to_string(needed));
    }
  }
  return {};
}

}  // namespace vell

#include "engine/input/raw_routes/linear_dng_tiles.h"

#include <algorithm>
#include <cstring>
#include <libraw/libraw.h>
#include <tiffio.h>

#include "engine/input/readers/lossless_jpeg_tile_decoder.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/reasons/input_reasons.h"
#include "foundation/environment_switches.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {
namespace {

constexpr std::size_t kTiffAllocationLimit = std::size_t{16} * 1024 * 1024;
constexpr int kMaxDirectories = 16;
constexpr int kMaxSubDirectories = 16;
constexpr std::uint64_t kMaxTileBytes = 4194304;
constexpr std::uint64_t kMaxTiles = 262144;
constexpr std::uint16_t kPhotometricLinearRaw = 34892;

void SetError(std::string* error, const char* reason) {
  if (error != nullptr) *error = reason;
}

struct Candidate {
  bool found = false;
  toff_t offset = 0;
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
};

// Tests the current directory. False when it makes the file ambiguous.
bool TestDirectory(TIFF* tif, int width, int height, Candidate& candidate) {
  std::uint32_t imageWidth = 0, imageLength = 0, subfileType = 0, tileWidth = 0, tileLength = 0;
  std::uint16_t photometric = 0, samples = 0, bits = 0, compression = 0, planar = 0, sampleFormat = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &imageWidth) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &imageLength)) {
    return true;
  }
  if (imageWidth != static_cast<std::uint32_t>(width) || imageLength != static_cast<std::uint32_t>(height)) return true;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfileType);
  if (subfileType != 0) return true;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != kPhotometricLinearRaw) return true;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (samples != 3 || bits != 16 || compression != 7 || planar != 1 || sampleFormat != 1) return true;
  if (!TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
      !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength)) {
    return true;
  }
  if (tileWidth == 0 || tileLength == 0 || tileWidth > 512 || tileLength > 256) return true;
  const std::uint64_t across = (static_cast<std::uint64_t>(width) + tileWidth - 1) / tileWidth;
  const std::uint64_t down = (static_cast<std::uint64_t>(height) + tileLength - 1) / tileLength;
  if (across * down > kMaxTiles || across * down != TIFFNumberOfTiles(tif)) return true;
  const toff_t offset = TIFFCurrentDirOffset(tif);
  if (candidate.found) return candidate.offset == offset;
  candidate = Candidate{true, offset, tileWidth, tileLength};
  return true;
}

}  // namespace

std::unique_ptr<LinearDngTileSource> OpenLinearDngTiles(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // This libtiff has no cumulated allocation limit: the single-allocation
  // limit, the tile-size cap and the tile-count cap bound the memory.
  TiffOpenSettings settings;
  settings.maxSingleAllocation = kTiffAllocationLimit;
  TiffHandle tif = OpenTiffFile(path, settings);
  if (!tif) return nullptr;

  Candidate candidate;
  for (int index = 0;; ++index) {
    if (!TestDirectory(tif.get(), width, height, candidate)) return nullptr;
    std::uint16_t subCount = 0;
    toff_t* subOffsets = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &subCount, &subOffsets) && subCount > 0) {
      if (subCount > kMaxSubDirectories || subOffsets == nullptr) return nullptr;
      const std::vector<toff_t> offsets(subOffsets, subOffsets + subCount);
      const toff_t mainOffset = TIFFCurrentDirOffset(tif.get());
      for (const toff_t offset : offsets) {
        if (!TIFFSetSubDirectory(tif.get(), offset)) return nullptr;
        if (!TestDirectory(tif.get(), width, height, candidate)) return nullptr;
      }
      if (!TIFFSetDirectory(tif.get(), static_cast<tdir_t>(index)) || TIFFCurrentDirOffset(tif.get()) != mainOffset) {
        return nullptr;
      }
    }
    if (TIFFLastDirectory(tif.get())) break;
    if (index + 1 >= kMaxDirectories || !TIFFReadDirectory(tif.get())) return nullptr;
  }
  if (!candidate.found || !TIFFSetSubDirectory(tif.get(), candidate.offset)) return nullptr;

  auto source = std::make_unique<LinearDngTileSource>();
  source->handle = std::move(tif);
  source->width = width;
  source->height = height;
  source->tileWidth = static_cast<std::int32_t>(candidate.tileWidth);
  source->tileHeight = static_cast<std::int32_t>(candidate.tileHeight);
  return source;
}

bool ReadLinearDngTileRegion(LinearDngTileSource& source, int x, int y, int width, int height, cv::Mat* output,
                             std::string* error) {
  if (output == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 || x > source.width - width ||
      y > source.height - height || !source.handle) {
    SetError(error, input_reason::kLinearDngTileBoundsInvalid);
    return false;
  }
  output->create(height, width, CV_16UC3);
  source.tile.create(source.tileHeight, source.tileWidth, CV_16UC3);
  TIFF* tif = source.handle.get();
  const int tileWidth = source.tileWidth;
  const int tileHeight = source.tileHeight;
  for (int ty = tileHeight * (y / tileHeight); ty < y + height; ty += tileHeight) {
    for (int tx = tileWidth * (x / tileWidth); tx < x + width; tx += tileWidth) {
      const std::uint32_t tile = TIFFComputeTile(tif, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
      int failed = 0;
      const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, tile, &failed);
      if (failed != 0 || count == 0 || count > kMaxTileBytes) {
        SetError(error, input_reason::kLinearDngTileSizeInvalid);
        return false;
      }
      source.compressed.resize(static_cast<std::size_t>(count), 0);
      const tmsize_t read = TIFFReadRawTile(tif, tile, source.compressed.data(), static_cast<tmsize_t>(count));
      if (read != static_cast<tmsize_t>(count) ||
          !DecodeLosslessJpegTile(std::span<const std::uint8_t>(source.compressed.data(), source.compressed.size()),
                                  source.tile)) {
        SetError(error, input_reason::kLinearDngTileDecodeFailed);
        return false;
      }
      const int left = std::max(tx, x);
      const int top = std::max(ty, y);
      const int right = std::min(tx + tileWidth, x + width);
      const int bottom = std::min(ty + tileHeight, y + height);
      source.tile(cv::Rect(left - tx, top - ty, right - left, bottom - top))
          .copyTo((*output)(cv::Rect(left - x, top - y, right - left, bottom - top)));
    }
  }
  if (error != nullptr) error->clear();
  return true;
}

std::unique_ptr<LinearDngTileSource> ProbeTiledLinearDng(LibRaw& processor, const std::string& path,
                                                         int cameraColorSpace, const RawDecodeContext* context) {
  if (cameraColorSpace != kRawColorSpaceCmosRec2020) return nullptr;
  if (context != nullptr && (HasRawIccBinding(*context) || IsPhotoOrSpectralIntent(context->sourceIntent))) {
    return nullptr;
  }
  // LibRaw 0.20 keeps the raw memory limit among its output parameters.
  if (processor.imgdata.params.max_raw_memory_mb <= 2048) return nullptr;
  if (EnvValue("KESTRINE_CAMCONST_JSON").has_value() || EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB")) return nullptr;
  const libraw_image_sizes_t& s = processor.imgdata.sizes;
  if (s.left_margin != 0 || s.top_margin != 0) return nullptr;
  if (s.width != s.raw_width || s.width != s.iwidth || s.height != s.raw_height || s.height != s.iheight) {
    return nullptr;
  }
  if (s.width == 0 || s.height == 0 || (s.width & 1) != 0 || (s.height & 1) != 0) return nullptr;
  const ushort* curve = processor.imgdata.color.curve;
  for (int i = 0; i < 0x10000; ++i) {
    if (curve[i] != i) return nullptr;
  }
  return OpenLinearDngTiles(path, s.width, s.height);
}

}  // namespace vell

#include "tests/support/engine/synthetic_dng_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vell::testing {
namespace {

constexpr int kPhotometricLinearRaw = 34892;
constexpr ttag_t kTagExposureTime = 33434;
constexpr ttag_t kTagFNumber = 33437;
constexpr ttag_t kTagForwardMatrix1 = 50964;
constexpr ttag_t kTagForwardMatrix2 = 50965;
constexpr ttag_t kTagOpcodeList1 = 51008;
constexpr ttag_t kTagOpcodeList2 = 51009;
constexpr ttag_t kTagOpcodeList3 = 51022;
constexpr ttag_t kTagDefaultUserCrop = 51125;

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Registers the tags this libtiff does not know, once per handle.
void RegisterMissingTags(TIFF* tif) {
  static const TIFFFieldInfo kInfo[] = {
      {kTagExposureTime, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("ExposureTime")},
      {kTagFNumber, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FNumber")},
      {kTagForwardMatrix1, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ForwardMatrix1")},
      {kTagForwardMatrix2, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ForwardMatrix2")},
      {kTagOpcodeList1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("OpcodeList1")},
      {kTagOpcodeList2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("OpcodeList2")},
      {kTagOpcodeList3, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("OpcodeList3")},
      {kTagDefaultUserCrop, 4, 4, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("DefaultUserCrop")},
  };
  for (const TIFFFieldInfo& info : kInfo) {
    if (TIFFFindField(tif, info.field_tag, TIFF_ANY) == nullptr) {
      TIFFMergeFieldInfo(tif, &info, 1);
    }
  }
}

std::vector<float> ToFloats(const double* values, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

bool IsBayer(SyntheticLayout layout) {
  return layout == SyntheticLayout::kBayerRggb || layout == SyntheticLayout::kBayerBggr ||
         layout == SyntheticLayout::kBayerGrbg || layout == SyntheticLayout::kBayerGbrg;
}

std::array<std::uint8_t, 4> BayerCell(SyntheticLayout layout) {
  switch (layout) {
    case SyntheticLayout::kBayerBggr: return {2, 1, 1, 0};
    case SyntheticLayout::kBayerGrbg: return {1, 0, 2, 1};
    case SyntheticLayout::kBayerGbrg: return {1, 2, 0, 1};
    default: return {0, 1, 1, 2};
  }
}

std::vector<std::uint8_t> XTransOf(const SyntheticDngOptions& options) {
  return options.xtransPattern.size() == 36 ? options.xtransPattern : DefaultXTransPattern();
}

int SamplesPerPixel(const SyntheticDngOptions& options) {
  return options.layout == SyntheticLayout::kLinearRaw ? 3 : 1;
}

bool IsLinear(SyntheticLayout layout) {
  return layout == SyntheticLayout::kLinearRaw || layout == SyntheticLayout::kLinearRawMono;
}

// Tags of the raw image directory.
bool SetRawImageTags(TIFF* tif, const SyntheticDngOptions& o, std::string* error) {
  const int spp = SamplesPerPixel(o);
  bool ok = true;
  ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(o.width)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(o.height)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, o.sampleFormat) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, o.blockEncoder ? o.compression : COMPRESSION_NONE) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     IsLinear(o.layout) ? kPhotometricLinearRaw : PHOTOMETRIC_CFA) == 1;
  if (!o.rawInSubIfd) ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation) == 1;
  if (o.tileWidth > 0) {
    ok &= TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(o.tileWidth)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(o.tileHeight)) == 1;
  } else {
    const int rows = o.rowsPerStrip > 0 ? o.rowsPerStrip : o.height;
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows)) == 1;
  }
  if (!ok) {
    SetError(error, "baseline tags refused");
    return false;
  }

  if (!IsLinear(o.layout)) {
    std::vector<std::uint8_t> pattern;
    std::uint16_t dims[2] = {2, 2};
    if (o.layout == SyntheticLayout::kXTrans) {
      pattern = XTransOf(o);
      dims[0] = dims[1] = 6;
    } else {
      const auto cell = BayerCell(o.layout);
      pattern.assign(cell.begin(), cell.end());
    }
    const std::uint8_t planes[3] = {0, 1, 2};
    ok &= TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFAPATTERN, static_cast<int>(pattern.size()), pattern.data()) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, planes) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_CFALAYOUT, 1) == 1;
    if (!ok) {
      SetError(error, "cfa tags refused");
      return false;
    }
  }

  if (!o.blackLevels.empty()) {
    const std::size_t sites = std::size_t{o.blackLevelRepeat[0]} * o.blackLevelRepeat[1];
    const std::size_t expected = sites * static_cast<std::size_t>(spp);
    if (o.blackLevels.size() != 1 && o.blackLevels.size() != expected) {
      SetError(error, "black level count does not match the repeat pattern");
      return false;
    }
    if (sites != 1 || o.blackLevels.size() != 1) {
      std::uint16_t repeat[2] = {o.blackLevelRepeat[0], o.blackLevelRepeat[1]};
      ok &= TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, repeat) == 1;
    }
    std::vector<float> black = ToFloats(o.blackLevels.data(), o.blackLevels.size());
    ok &= TIFFSetField(tif, TIFFTAG_BLACKLEVEL, static_cast<int>(black.size()), black.data()) == 1;
  }
  if (o.whiteLevel) {
    std::vector<std::uint32_t> white(static_cast<std::size_t>(spp), *o.whiteLevel);
    ok &= TIFFSetField(tif, TIFFTAG_WHITELEVEL, static_cast<int>(white.size()), white.data()) == 1;
  }
  if (o.activeArea) {
    std::uint32_t area[4] = {(*o.activeArea)[0], (*o.activeArea)[1], (*o.activeArea)[2], (*o.activeArea)[3]};
    ok &= TIFFSetField(tif, TIFFTAG_ACTIVEAREA, area) == 1;
  }
  if (o.defaultCropOrigin) {
    float origin[2] = {static_cast<float>((*o.defaultCropOrigin)[0]), static_cast<float>((*o.defaultCropOrigin)[1])};
    ok &= TIFFSetField(tif, TIFFTAG_DEFAULTCROPORIGIN, origin) == 1;
  }
  if (o.defaultCropSize) {
    float size[2] = {static_cast<float>((*o.defaultCropSize)[0]), static_cast<float>((*o.defaultCropSize)[1])};
    ok &= TIFFSetField(tif, TIFFTAG_DEFAULTCROPSIZE, size) == 1;
  }
  if (o.defaultUserCrop) {
    std::vector<float> crop = ToFloats(o.defaultUserCrop->data(), 4);
    ok &= TIFFSetField(tif, kTagDefaultUserCrop, crop.data()) == 1;
  }
  if (!o.linearizationTable.empty()) {
    ok &= TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, static_cast<int>(o.linearizationTable.size()),
                       o.linearizationTable.data()) == 1;
  }
  const std::pair<ttag_t, const std::vector<std::uint8_t>*> lists[] = {
      {kTagOpcodeList1, &o.opcodeList1}, {kTagOpcodeList2, &o.opcodeList2}, {kTagOpcodeList3, &o.opcodeList3}};
  for (const auto& [tag, bytes] : lists) {
    if (!bytes->empty()) {
      ok &= TIFFSetField(tif, tag, static_cast<std::uint32_t>(bytes->size()), bytes->data()) == 1;
    }
  }
  if (!ok) SetError(error, "raw image tags refused");
  return ok;
}

// Tags that describe the whole capture (IFD0).
bool SetCaptureTags(TIFF* tif, const SyntheticDngOptions& o, std::string* error) {
  bool ok = true;
  if (o.writeDngVersion) {
    std::uint8_t version[4] = {o.dngVersion[0], o.dngVersion[1], o.dngVersion[2], o.dngVersion[3]};
    std::uint8_t backward[4] = {1, 1, 0, 0};
    ok &= TIFFSetField(tif, TIFFTAG_DNGVERSION, version) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward) == 1;
  }
  if (!o.make.empty()) ok &= TIFFSetField(tif, TIFFTAG_MAKE, o.make.c_str()) == 1;
  if (!o.model.empty()) ok &= TIFFSetField(tif, TIFFTAG_MODEL, o.model.c_str()) == 1;
  if (!o.uniqueCameraModel.empty()) {
    ok &= TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, o.uniqueCameraModel.c_str()) == 1;
  }
  if (!o.dateTime.empty()) ok &= TIFFSetField(tif, TIFFTAG_DATETIME, o.dateTime.c_str()) == 1;
  if (o.rawInSubIfd) ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation) == 1;
  const std::pair<ttag_t, const std::optional<Matrix3x3>*> matrices[] = {
      {TIFFTAG_COLORMATRIX1, &o.colorMatrix1},
      {TIFFTAG_COLORMATRIX2, &o.colorMatrix2},
      {kTagForwardMatrix1, &o.forwardMatrix1},
      {kTagForwardMatrix2, &o.forwardMatrix2}};
  for (const auto& [tag, matrix] : matrices) {
    if (matrix->has_value()) {
      std::vector<float> values = ToFloats((*matrix)->data(), 9);
      ok &= TIFFSetField(tif, tag, 9, values.data()) == 1;
    }
  }
  if (o.colorMatrix1) ok &= TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, o.calibrationIlluminant1) == 1;
  if (o.colorMatrix2) ok &= TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT2, o.calibrationIlluminant2) == 1;
  if (o.asShotNeutral) {
    std::vector<float> neutral = ToFloats(o.asShotNeutral->data(), 3);
    ok &= TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral.data()) == 1;
  }
  if (o.exposureTime) ok &= TIFFSetField(tif, kTagExposureTime, *o.exposureTime) == 1;
  if (o.fNumber) ok &= TIFFSetField(tif, kTagFNumber, *o.fNumber) == 1;
  if (!ok) SetError(error, "capture tags refused");
  return ok;
}

// Encodes rows [row0, row0 + rows) and columns [col0, col0 + cols) into the
// file's sample layout; positions outside the image are zero.
std::vector<std::uint8_t> EncodeBlock(const SyntheticDngOptions& o, const std::vector<std::uint16_t>& samples,
                                      int row0, int rows, int col0, int cols) {
  const int spp = SamplesPerPixel(o);
  const int bytes = o.bitsPerSample / 8;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rows) * cols * spp * bytes, 0);
  const double white = o.whiteLevel ? static_cast<double>(*o.whiteLevel) : 65535.0;
  for (int r = 0; r < rows; ++r) {
    const int y = row0 + r;
    if (y >= o.height) break;
    for (int c = 0; c < cols; ++c) {
      const int x = col0 + c;
      if (x >= o.width) break;
      for (int s = 0; s < spp; ++s) {
        const std::uint16_t v = samples[(static_cast<std::size_t>(y) * o.width + x) * spp + s];
        std::uint8_t* dst = out.data() + ((static_cast<std::size_t>(r) * cols + c) * spp + s) * bytes;
        if (o.bitsPerSample == 8) {
          dst[0] = static_cast<std::uint8_t>(std::min<std::uint16_t>(v, 255));
        } else if (o.bitsPerSample == 16) {
          std::memcpy(dst, &v, 2);
        } else {
          const float f = static_cast<float>(v / white);
          std::memcpy(dst, &f, 4);
        }
      }
    }
  }
  return out;
}

// Samples of a block as 16-bit values, zero outside the image.
std::vector<std::uint16_t> BlockSamples(const SyntheticDngOptions& o, const std::vector<std::uint16_t>& samples,
                                        int row0, int rows, int col0, int cols) {
  const int spp = SamplesPerPixel(o);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(rows) * cols * spp, 0);
  for (int r = 0; r < rows && row0 + r < o.height; ++r) {
    for (int c = 0; c < cols && col0 + c < o.width; ++c) {
      for (int s = 0; s < spp; ++s) {
        out[(static_cast<std::size_t>(r) * cols + c) * spp + s] =
            samples[(static_cast<std::size_t>(row0 + r) * o.width + col0 + c) * spp + s];
      }
    }
  }
  return out;
}

bool WriteRawPixels(TIFF* tif, const SyntheticDngOptions& o, const std::vector<std::uint16_t>& samples,
                    std::string* error) {
  if (o.blockEncoder) {
    const bool tiled = o.tileWidth > 0;
    const int blockW = tiled ? o.tileWidth : o.width;
    const int blockH = tiled ? o.tileHeight : (o.rowsPerStrip > 0 ? o.rowsPerStrip : o.height);
    std::uint32_t index = 0;
    for (int y = 0; y < o.height; y += blockH) {
      for (int x = 0; x < o.width; x += blockW, ++index) {
        const int rows = tiled ? blockH : std::min(blockH, o.height - y);
        std::vector<std::uint8_t> bytes =
            o.blockEncoder(BlockSamples(o, samples, y, rows, x, blockW), rows, blockW, SamplesPerPixel(o));
        const tmsize_t n = static_cast<tmsize_t>(bytes.size());
        const tmsize_t written =
            tiled ? TIFFWriteRawTile(tif, index, bytes.data(), n) : TIFFWriteRawStrip(tif, index, bytes.data(), n);
        if (written != n) {
          SetError(error, "compressed block write failed");
          return false;
        }
      }
    }
    return true;
  }
  if (o.tileWidth > 0) {
    for (int ty = 0; ty < o.height; ty += o.tileHeight) {
      for (int tx = 0; tx < o.width; tx += o.tileWidth) {
        std::vector<std::uint8_t> block = EncodeBlock(o, samples, ty, o.tileHeight, tx, o.tileWidth);
        const std::uint32_t tile = TIFFComputeTile(tif, static_cast<std::uint32_t>(tx),
                                                   static_cast<std::uint32_t>(ty), 0, 0);
        if (TIFFWriteEncodedTile(tif, tile, block.data(), static_cast<tmsize_t>(block.size())) < 0) {
          SetError(error, "tile write failed");
          return false;
        }
      }
    }
    return true;
  }
  const int rowsPerStrip = o.rowsPerStrip > 0 ? o.rowsPerStrip : o.height;
  std::uint32_t strip = 0;
  for (int y = 0; y < o.height; y += rowsPerStrip, ++strip) {
    const int rows = std::min(rowsPerStrip, o.height - y);
    std::vector<std::uint8_t> block = EncodeBlock(o, samples, y, rows, 0, o.width);
    if (TIFFWriteEncodedStrip(tif, strip, block.data(), static_cast<tmsize_t>(block.size())) < 0) {
      SetError(error, "strip write failed");
      return false;
    }
  }
  return true;
}

bool WritePreviewDirectory(TIFF* tif, const SyntheticDngOptions& o, std::string* error) {
  const int w = o.previewWidth;
  const int h = o.previewHeight;
  const bool jpeg = !o.previewJpeg.empty();
  if (w <= 0 || h <= 0) {
    SetError(error, "preview size must be positive");
    return false;
  }
  const std::size_t bitmapBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  if (!jpeg && !o.previewRgb.empty() && o.previewRgb.size() != bitmapBytes) {
    SetError(error, "preview size does not match its samples");
    return false;
  }
  bool ok = true;
  ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, jpeg ? COMPRESSION_JPEG : COMPRESSION_NONE) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h) == 1;
  std::uint64_t subIfd[1] = {0};
  ok &= TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subIfd) == 1;
  ok &= SetCaptureTags(tif, o, error);
  if (!ok) {
    if (error != nullptr && error->empty()) *error = "preview tags refused";
    return false;
  }
  bool written = false;
  if (jpeg) {
    std::vector<std::uint8_t> bytes = o.previewJpeg;
    const tmsize_t n = static_cast<tmsize_t>(bytes.size());
    written = TIFFWriteRawStrip(tif, 0, bytes.data(), n) == n;
  } else {
    std::vector<std::uint8_t> pixels =
        o.previewRgb.empty() ? std::vector<std::uint8_t>(bitmapBytes, 128) : o.previewRgb;
    written = TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) >= 0;
  }
  if (!written || TIFFWriteDirectory(tif) != 1) {
    SetError(error, "preview write failed");
    return false;
  }
  return true;
}

// LibRaw reads the ISO speed only from an Exif directory: write one holding
// it and point IFD0 at it.
bool WriteExifIso(TIFF* tif, std::uint16_t iso, std::string* error) {
  std::uint64_t exifOffset = 0;
  if (TIFFCreateEXIFDirectory(tif) != 0 || TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso) != 1 ||
      TIFFWriteCustomDirectory(tif, &exifOffset) != 1) {
    SetError(error, "exif directory write failed");
    return false;
  }
  if (TIFFSetDirectory(tif, 0) != 1 || TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset) != 1 ||
      TIFFRewriteDirectory(tif) != 1) {
    SetError(error, "exif pointer write failed");
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> DefaultXTransPattern() {
  // G G R G G B / G G B G G R / B R G R B G / G G B G G R / G G R G G B / R B G B R G
  return {1, 1, 0, 1, 1, 2,  //
          1, 1, 2, 1, 1, 0,  //
          2, 0, 1, 0, 2, 1,  //
          1, 1, 2, 1, 1, 0,  //
          1, 1, 0, 1, 1, 2,  //
          0, 2, 1, 2, 0, 1};
}

int SyntheticCfaColor(const SyntheticDngOptions& options, int row, int column) {
  if (IsLinear(options.layout)) return -1;
  if (options.layout == SyntheticLayout::kXTrans) {
    const std::vector<std::uint8_t> pattern = XTransOf(options);
    return pattern[static_cast<std::size_t>((row % 6) * 6 + (column % 6))];
  }
  return BayerCell(options.layout)[static_cast<std::size_t>((row % 2) * 2 + (column % 2))];
}

std::vector<std::uint16_t> SyntheticSceneSamples(const SyntheticDngOptions& options) {
  const int w = options.width;
  const int h = options.height;
  const double black = options.blackLevels.empty() ? 0.0 : options.blackLevels.front();
  const double white = options.whiteLevel ? static_cast<double>(*options.whiteLevel) : 65535.0;
  std::vector<std::uint16_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double fx = w > 1 ? static_cast<double>(x) / (w - 1) : 0.0;
      const double fy = h > 1 ? static_cast<double>(y) / (h - 1) : 0.0;
      const double level[3] = {0.10 + 0.60 * fx, 0.25 + 0.30 * (fx + fy) * 0.5, 0.15 + 0.55 * fy};
      for (int c = 0; c < 3; ++c) {
        const double v = black + (white - black) * level[c];
        rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint16_t>(std::lround(v));
      }
    }
  }
  return MosaicFromRgb(options, rgb);
}

std::vector<std::uint16_t> MosaicFromRgb(const SyntheticDngOptions& options,
                                         const std::vector<std::uint16_t>& rgb) {
  if (options.layout == SyntheticLayout::kLinearRaw) return rgb;
  if (options.layout == SyntheticLayout::kLinearRawMono) {
    std::vector<std::uint16_t> grey(rgb.size() / 3);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[i * 3 + 1];
    return grey;
  }
  const int w = options.width;
  const int h = options.height;
  std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int c = SyntheticCfaColor(options, y, x);
      mosaic[static_cast<std::size_t>(y) * w + x] = rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c];
    }
  }
  return mosaic;
}

bool WriteSyntheticDng(const std::string& path, const SyntheticDngOptions& options, std::string* error) {
  SetError(error, "");
  const SyntheticDngOptions& o = options;
  if (o.width < 2 || o.height < 2) {
    SetError(error, "image too small");
    return false;
  }
  const bool depthOk = (o.sampleFormat == 1 && (o.bitsPerSample == 8 || o.bitsPerSample == 16)) ||
                       (o.sampleFormat == 2 && o.bitsPerSample == 16) ||
                       (o.sampleFormat == 3 && o.bitsPerSample == 32);
  if (!depthOk) {
    SetError(error, "unsupported sample encoding");
    return false;
  }
  if (o.tileWidth > 0 && (o.tileWidth % 16 != 0 || o.tileHeight <= 0 || o.tileHeight % 16 != 0)) {
    SetError(error, "tile sizes must be positive multiples of 16");
    return false;
  }
  if (!IsBayer(o.layout) && o.layout != SyntheticLayout::kXTrans && !IsLinear(o.layout)) {
    SetError(error, "unknown layout");
    return false;
  }
  const std::size_t expected = static_cast<std::size_t>(o.width) * o.height * SamplesPerPixel(o);
  std::vector<std::uint16_t> samples = o.samples.empty() ? SyntheticSceneSamples(o) : o.samples;
  if (samples.size() != expected) {
    SetError(error, "sample count does not match the image size");
    return false;
  }

  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) {
    SetError(error, "cannot create file");
    return false;
  }
  RegisterMissingTags(tif);
  bool ok = true;
  if (o.rawInSubIfd) {
    ok = WritePreviewDirectory(tif, o, error);
    if (ok) RegisterMissingTags(tif);  // writing a directory drops registered tags
    ok = ok && SetRawImageTags(tif, o, error);
  } else {
    ok = SetRawImageTags(tif, o, error) && SetCaptureTags(tif, o, error);
  }
  ok = ok && WriteRawPixels(tif, o, samples, error);
  if (ok && TIFFWriteDirectory(tif) != 1) {
    SetError(error, "directory write failed");
    ok = false;
  }
  if (ok && o.iso) ok = WriteExifIso(tif, *o.iso, error);
  TIFFClose(tif);
  return ok;
}

void AppendDngOpcode(std::vector<std::uint8_t>& body, std::uint32_t id, std::uint32_t flags,
                     const std::vector<std::uint8_t>& parameters, std::array<std::uint8_t, 4> version) {
  const std::size_t start = body.size();
  body.resize(start + 16 + parameters.size());
  std::uint8_t* out = body.data() + start;
  auto put32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<std::uint8_t>(v >> shift);
  };
  put32(id);
  for (std::uint8_t b : version) *out++ = b;
  put32(flags);
  put32(static_cast<std::uint32_t>(parameters.size()));
  for (std::uint8_t b : parameters) *out++ = b;
}

std::vector<std::uint8_t> FinishDngOpcodeList(const std::vector<std::uint8_t>& body, std::uint32_t count) {
  std::vector<std::uint8_t> list(4 + body.size());
  for (int i = 0; i < 4; ++i) list[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  for (std::size_t i = 0; i < body.size(); ++i) list[4 + i] = body[i];
  return list;
}

}  // namespace vell::testing

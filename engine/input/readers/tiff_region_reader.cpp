#include "engine/input/readers/tiff_region_reader.h"

#include "engine/input/readers/tiff_block_table.h"
#include "engine/input/reasons/input_reasons.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include <opencv2/core.hpp>
#include <tiffio.h>

namespace vell {

namespace {

constexpr std::uint32_t kTagFlextightModel = 46277;
constexpr std::uint32_t kTagFlextightPlist = 50457;
constexpr std::uint64_t kMaxPrivateTagBytes = 1048576;
constexpr std::uint64_t kMaxPreviewProfileBytes = 4194304;
constexpr int kMaxPreviewCandidates = 16;

void SetError(std::string* error, const char* reason) {
  if (error) *error = reason;
}

// Classifies libtiff messages about the ICC tag for the reader that opened
// the file. Every message is swallowed.
int ReaderMessageHandler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* reader = static_cast<TiffRegionReader*>(user);
  char text[512];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  if (!reader) return 1;
  if (!std::strstr(text, "ICC") && !std::strstr(text, "34675")) return 1;
  if (std::strstr(text, "Null count") || std::strstr(text, "Count=0")) {
    reader->iccTagPresent = true;
  } else {
    reader->iccTagDamaged = true;
  }
  return 1;
}


int DepthFor(std::uint16_t sampleFormat, std::uint16_t bits) {
  if (sampleFormat == SAMPLEFORMAT_UINT && bits == 8) return CV_8U;
  if (sampleFormat == SAMPLEFORMAT_UINT && bits == 16) return CV_16U;
  if (sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32) return CV_32F;
  return -1;
}

struct LayoutSignature {
  std::uint16_t photometric = 0;
  std::uint16_t bits = 0;
  std::uint16_t samples = 0;
  std::uint16_t sampleFormat = 0;
  std::uint16_t orientation = 0;
  bool operator==(const LayoutSignature&) const = default;
};

LayoutSignature ReadSignature(TIFF* tif) {
  LayoutSignature s;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &s.orientation);
  return s;
}

std::string ReadSoftware(TIFF* tif) {
  const char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &text) == 1 && text) return text;
  return {};
}

// Reads a private byte tag with a 32-bit count when the directory has it.
bool ReadPrivateBytes(TIFF* tif, std::uint32_t tag, const std::uint8_t** data, std::uint32_t* count) {
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  if (!field) return false;
  if (!TIFFFieldPassCount(field) || TIFFFieldReadCount(field) != TIFF_VARIABLE2) return false;
  void* raw = nullptr;
  std::uint32_t n = 0;
  if (TIFFGetField(tif, tag, &n, &raw) != 1 || !raw) return false;
  *data = static_cast<const std::uint8_t*>(raw);
  *count = n;
  return true;
}

bool ContainsBytes(const std::uint8_t* data, std::size_t size, const char* needle, std::size_t from,
                   std::size_t lastStart) {
  const std::size_t n = std::strlen(needle);
  if (size < n) return false;
  for (std::size_t i = from; i <= lastStart && i + n <= size; ++i) {
    if (std::memcmp(data + i, needle, n) == 0) return true;
  }
  return false;
}

struct PreviewChoice {
  bool selected = false;
  std::vector<std::uint8_t> mainIcc;
  bool mainHadIcc = false;
};

// Tries the SubIFDs and the reduced images of the IFD chain; leaves the
// handle on the best directory, or on the main one when none fits.
bool SelectPreviewDirectory(TIFF* tif, int previewEdge, PreviewChoice* choice) {
  const std::uint64_t mainOffset = TIFFCurrentDirOffset(tif);
  std::uint32_t W = 0, H = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &W);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &H);
  if (W == 0 || H == 0 || static_cast<std::uint32_t>(previewEdge) >= std::max(W, H)) return true;
  const LayoutSignature mainSig = ReadSignature(tif);
  const std::string software = ReadSoftware(tif);
  if (DetectFlextightX5Scan(tif)) return true;
  if (software.size() > 26 && HasTrichromeSoftwareMarker(software)) return true;
  {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1) {
      if (count < 1 || count > kMaxPreviewProfileBytes || !data) return true;
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      choice->mainIcc.assign(bytes, bytes + count);
      choice->mainHadIcc = true;
    }
  }

  std::vector<std::uint64_t> subIfds;
  {
    std::uint16_t count = 0;
    std::uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) == 1 && offsets) {
      for (std::uint16_t i = 0; i < count && i < kMaxPreviewCandidates; ++i) subIfds.push_back(offsets[i]);
    }
  }

  std::uint64_t bestOffset = mainOffset;
  std::uint32_t bestEdge = std::max(W, H);
  bool taken = false;
  auto evaluate = [&](void) {
    std::uint32_t subfile = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile) != 1 || subfile != FILETYPE_REDUCEDIMAGE) return;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || w >= W || h >= H) return;
    const std::uint32_t edge = std::max(w, h);
    if (edge < static_cast<std::uint32_t>(previewEdge) || edge >= bestEdge) return;
    const double expectedH = static_cast<double>(w) * H / W;
    if (std::abs(static_cast<double>(h) - expectedH) > 1.5) return;
    if (!(ReadSignature(tif) == mainSig)) return;
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1) {
      if (count == 0 || !data) return;
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      if (choice->mainIcc.size() != count || std::memcmp(choice->mainIcc.data(), bytes, count) != 0) return;
    }
    bestOffset = TIFFCurrentDirOffset(tif);
    bestEdge = edge;
    taken = true;
  };

  for (std::uint64_t offset : subIfds) {
    if (TIFFSetSubDirectory(tif, offset)) evaluate();
  }
  if (TIFFSetDirectory(tif, 0)) {
    evaluate();
    for (int i = 0; i < kMaxPreviewCandidates; ++i) {
      if (!TIFFReadDirectory(tif)) break;
      std::uint32_t subfile = 0;
      if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile) != 1 || subfile != FILETYPE_REDUCEDIMAGE) break;
      evaluate();
    }
  }
  if (!TIFFSetSubDirectory(tif, taken ? bestOffset : mainOffset)) return false;
  choice->selected = taken;
  return true;
}

bool QualifyDirectory(TiffRegionReader* r, const PreviewChoice* preview, std::string* error) {
  TIFF* tif = r->tiff.get();
  r->flextightX5 = DetectFlextightX5Scan(tif);

  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || width == 0 || height == 0 ||
      width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    SetError(error, input_reason::kTiffInvalidDimensions);
    return false;
  }
  std::uint16_t bits = 0, samples = 0, sampleFormat = 0, planar = 0, orientation = 0, compression = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const int depth = DepthFor(sampleFormat, bits);
  const bool layoutOk = depth >= 0 && planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT &&
                        ((samples == 1 && photometric == PHOTOMETRIC_MINISBLACK) ||
                         (samples == 3 && photometric == PHOTOMETRIC_RGB)) &&
                        (compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                         compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE);
  if (!layoutOk) {
    SetError(error, input_reason::kTiffLayoutUnqualified);
    return false;
  }
  r->width = width;
  r->height = height;
  r->matType = static_cast<std::uint32_t>(CV_MAKETYPE(depth, samples));
  r->tiled = TIFFIsTiled(tif) != 0;

  std::uint64_t blockBytes = 0;
  if (r->tiled) {
    std::uint32_t tw = 0, th = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 || TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) != 1) {
      SetError(error, input_reason::kTiffInvalidBlock);
      return false;
    }
    r->blockWidth = tw;
    r->blockHeight = th;
    blockBytes = TIFFTileSize64(tif);
  } else {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    r->blockWidth = width;
    r->blockHeight = std::min(rps, height);
    blockBytes = TIFFStripSize64(tif);
  }
  if (r->blockWidth < 1 || r->blockHeight < 1 || blockBytes == 0) {
    SetError(error, input_reason::kTiffInvalidBlock);
    return false;
  }
  if (blockBytes > r->limits.maxBlockBytes) {
    SetError(error, input_reason::kTiffBlockFloor);
    return false;
  }
  {
    const std::uint64_t pixelBytes = r->PixelBytes();
    const std::uint64_t bw = r->blockWidth, bh = r->blockHeight;
    if (bw > std::numeric_limits<std::uint64_t>::max() / bh ||
        bw * bh > std::numeric_limits<std::uint64_t>::max() / pixelBytes || bw * bh * pixelBytes != blockBytes) {
      SetError(error, input_reason::kTiffInvalidBlock);
      return false;
    }
  }
  r->blockBytes = blockBytes;

  const TiffBlockTableCheck table = CheckTiffBlockTable(tif, r->limits.maxSingleAlloc);
  if (!table.reason.empty()) {
    SetError(error, table.reason.c_str());
    return false;
  }

  std::uint64_t budget = r->limits.maxBlockBytes - blockBytes;
  if (preview && preview->selected && preview->mainHadIcc) {
    if (preview->mainIcc.size() > budget) {
      SetError(error, input_reason::kTiffMetadataFloor);
      return false;
    }
    r->icc = preview->mainIcc;
    r->iccTagPresent = true;
    budget -= r->icc.size();
  } else {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1) {
      r->iccTagPresent = true;
      if (count > budget || (count > 0 && !data)) {
        SetError(error, input_reason::kTiffMetadataFloor);
        return false;
      }
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      if (count > 0) r->icc.assign(bytes, bytes + count);
      budget -= count;
    }
  }
  auto keepText = [&](ttag_t tag, std::string* out) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || !text) return true;
    const std::uint64_t cost = std::strlen(text) + 1;
    if (cost > budget) return false;
    budget -= cost;
    *out = text;
    return true;
  };
  if (!keepText(TIFFTAG_IMAGEDESCRIPTION, &r->description) || !keepText(TIFFTAG_SOFTWARE, &r->software)) {
    SetError(error, input_reason::kTiffMetadataFloor);
    return false;
  }
  if (samples == 3 && r->iccTagDamaged && !HasTrichromeSoftwareMarker(r->software)) {
    SetError(error, input_reason::kRegularIccMetadataFailed);
    return false;
  }
  return true;
}

TiffRegionReaderPtr OpenAt(const std::string& path, const TiffRegionLimits& limits, std::string* error,
                           int previewEdge) {
  if (limits.maxSingleAlloc == 0 || limits.maxBlockBytes == 0 ||
      limits.maxSingleAlloc > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      limits.maxBlockBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      limits.maxRegionBytes < 1) {
    SetError(error, input_reason::kTiffInvalidLimits);
    return nullptr;
  }
  if (path.empty()) {
    SetError(error, input_reason::kTiffInvalidPath);
    return nullptr;
  }
  TiffRegionReaderPtr reader(new TiffRegionReader());
  reader->limits = limits;
  TiffOpenSettings settings;
  settings.mode = limits.stripChopping ? "rmC" : "rmc";
  settings.maxSingleAllocation = static_cast<std::size_t>(
      std::min<std::uint64_t>(limits.maxSingleAlloc, static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max())));
  settings.errorHandler = ReaderMessageHandler;
  settings.warningHandler = ReaderMessageHandler;
  settings.handlerData = reader.get();
  std::string openFailure;
  reader->tiff = OpenTiffFile(path, settings, &openFailure);
  if (!reader->tiff) {
    SetError(error, openFailure.c_str());
    return nullptr;
  }
  PreviewChoice preview;
  if (previewEdge > 0) {
    reader->previewDirectory = true;
    if (!SelectPreviewDirectory(reader->tiff.get(), previewEdge, &preview)) {
      SetError(error, input_reason::kTiffPreviewDirectory);
      return nullptr;
    }
  }
  if (!QualifyDirectory(reader.get(), previewEdge > 0 ? &preview : nullptr, error)) return nullptr;
  return reader;
}

}  // namespace

std::uint32_t TiffRegionReader::PixelBytes() const {
  return static_cast<std::uint32_t>(CV_ELEM_SIZE(static_cast<int>(matType)));
}

int TiffRegionReader::Channels() const { return CV_MAT_CN(static_cast<int>(matType)); }

void DestroyTiffRegionReader(TiffRegionReader* reader) { delete reader; }

bool HasTrichromeSoftwareMarker(const std::string& software) {
  return software.rfind(kTrichromeSoftwareMarker, 0) == 0;
}

TiffRegionReaderPtr OpenTiffRegionReader(const std::string& path, const TiffRegionLimits& limits,
                                         std::string* error) {
  TiffRegionReaderPtr reader = OpenAt(path, limits, error, 0);
  if (reader && error) error->clear();
  return reader;
}

TiffRegionReaderPtr OpenTiffRegionReaderForPreview(const std::string& path, const TiffRegionLimits& limits,
                                                   int previewEdge) {
  TiffRegionReaderPtr reader = OpenAt(path, limits, nullptr, previewEdge);
  if (reader) return reader;
  return OpenTiffRegionReader(path, limits, nullptr);
}

bool ReadTiffRegion(TiffRegionReader* r, const cv::Rect& rect, cv::Mat* out, std::string* error) {
  if (!r || !r->tiff || !out || rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 ||
      static_cast<std::uint64_t>(rect.x) >= r->width || static_cast<std::uint64_t>(rect.y) >= r->height ||
      static_cast<std::uint64_t>(rect.x) + static_cast<std::uint64_t>(rect.width) > r->width ||
      static_cast<std::uint64_t>(rect.y) + static_cast<std::uint64_t>(rect.height) > r->height) {
    SetError(error, input_reason::kTiffRegionBounds);
    return false;
  }
  const std::uint64_t pixelBytes = r->PixelBytes();
  if (r->limits.maxRegionBytes / pixelBytes <
      static_cast<std::uint64_t>(rect.width) * static_cast<std::uint64_t>(rect.height)) {
    SetError(error, input_reason::kTiffRegionBudget);
    return false;
  }
  cv::Mat region(rect.height, rect.width, static_cast<int>(r->matType));
  if (r->blockBuffer.size() != r->blockBytes) {
    r->blockBuffer.assign(static_cast<std::size_t>(r->blockBytes), 0);
    r->cachedBlockValid = false;
  }
  const std::uint32_t bw = r->blockWidth, bh = r->blockHeight;
  const std::uint32_t firstRow = static_cast<std::uint32_t>(rect.y) / bh * bh;
  const std::uint32_t endY = static_cast<std::uint32_t>(rect.y + rect.height);
  const std::uint32_t endX = static_cast<std::uint32_t>(rect.x + rect.width);
  const std::uint32_t firstCol = static_cast<std::uint32_t>(rect.x) / bw * bw;
  const int channels = r->Channels();
  for (std::uint32_t by = firstRow; by < endY; by += bh) {
    for (std::uint32_t bx = firstCol; bx < endX; bx += bw) {
      const std::uint32_t index =
          r->tiled ? TIFFComputeTile(r->tiff.get(), bx, by, 0, 0) : TIFFComputeStrip(r->tiff.get(), by, 0);
      const std::uint32_t rowsInBlock = r->tiled ? bh : std::min(bh, r->height - by);
      if (!(r->previewDirectory && r->cachedBlockValid && r->cachedBlock == index)) {
        r->cachedBlockValid = false;
        tmsize_t got = 0;
        tmsize_t expected = 0;
        if (r->tiled) {
          got = TIFFReadEncodedTile(r->tiff.get(), index, r->blockBuffer.data(), static_cast<tmsize_t>(r->blockBytes));
          expected = static_cast<tmsize_t>(r->blockBytes);
        } else {
          got = TIFFReadEncodedStrip(r->tiff.get(), index, r->blockBuffer.data(), static_cast<tmsize_t>(r->blockBytes));
          expected = static_cast<tmsize_t>(static_cast<std::uint64_t>(bw) * rowsInBlock * pixelBytes);
        }
        if (got != expected) {
          SetError(error, input_reason::kTiffBlockDecodeFailed);
          return false;
        }
        r->cachedBlock = index;
        r->cachedBlockValid = true;
      }
      const std::uint32_t x0 = std::max<std::uint32_t>(bx, static_cast<std::uint32_t>(rect.x));
      const std::uint32_t y0 = std::max<std::uint32_t>(by, static_cast<std::uint32_t>(rect.y));
      const std::uint32_t x1 = std::min<std::uint32_t>(std::min(bx + bw, r->width), endX);
      const std::uint32_t y1 = std::min<std::uint32_t>(by + rowsInBlock, endY);
      cv::Mat block(static_cast<int>(rowsInBlock), static_cast<int>(bw), static_cast<int>(r->matType),
                    r->blockBuffer.data());
      cv::Mat src = block(cv::Rect(static_cast<int>(x0 - bx), static_cast<int>(y0 - by), static_cast<int>(x1 - x0),
                                   static_cast<int>(y1 - y0)));
      cv::Mat dst = region(cv::Rect(static_cast<int>(x0) - rect.x, static_cast<int>(y0) - rect.y,
                                    static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
      if (channels == 3) {
        const int fromTo[] = {0, 2, 1, 1, 2, 0};
        cv::mixChannels(&src, 1, &dst, 1, fromTo, 3);
      } else {
        src.copyTo(dst);
      }
    }
  }
  *out = region;
  if (error) error->clear();
  return true;
}

std::uint64_t ProbeTiffDimensions(const std::string& path) {
  if (path.empty()) return 0;
  TiffOpenSettings settings;
  settings.maxSingleAllocation = kTiffDefaultLimitBytes;
  const TiffHandle owned = OpenTiffFile(path, settings);
  if (!owned) return 0;
  TIFF* tif = owned.get();
  std::uint32_t w = 0, h = 0;
  const bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1;
  if (!ok || w < 1 || h < 1) return 0;
  return static_cast<std::uint64_t>(w) | (static_cast<std::uint64_t>(h) << 32);
}

bool DetectFlextightX5Scan(TIFF* tif) {
  if (!tif) return false;
  std::uint16_t photometric = 0, bits = 0, samples = 0, sampleFormat = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_RGB) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (bits != 16 || samples != 3 || sampleFormat != SAMPLEFORMAT_UINT) return false;

  const std::uint8_t* model = nullptr;
  std::uint32_t modelCount = 0;
  if (!ReadPrivateBytes(tif, kTagFlextightModel, &model, &modelCount)) return false;
  if (modelCount > kMaxPrivateTagBytes || modelCount < 19) return false;
  // The 18-byte model text must start at least 19 bytes before the end.
  if (!ContainsBytes(model, modelCount, "Flextight X5 & 949", 0, modelCount - 19)) return false;

  const std::uint8_t* plist = nullptr;
  std::uint32_t plistCount = 0;
  if (!ReadPrivateBytes(tif, kTagFlextightPlist, &plist, &plistCount)) return false;
  if (plistCount < 4 || plistCount > kMaxPrivateTagBytes) return false;
  const std::uint32_t n = (static_cast<std::uint32_t>(plist[0]) << 24) | (static_cast<std::uint32_t>(plist[1]) << 16) |
                          (static_cast<std::uint32_t>(plist[2]) << 8) | static_cast<std::uint32_t>(plist[3]);
  if (n == 0 || n > plistCount - 4 || n <= 4) return false;
  const std::string text(reinterpret_cast<const char*>(plist + 4), n);
  return text.rfind("<?xml", 0) == 0 && text.find("<plist") != std::string::npos &&
         text.find("<string>Flextight X5 &amp; 949</string>") != std::string::npos;
}

}  // namespace vell

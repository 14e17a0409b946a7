#include "engine/input/readers/technical_mono_tiff.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tiffio.h>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/reasons/input_reasons.h"
#include "foundation/hashing/sha256.h"
#include "foundation/text_format.h"

namespace vell {

namespace {

constexpr std::uint32_t kTagDngVersion = 50706;
constexpr std::uint32_t kTagWhiteLevel = 50717;
constexpr std::uint32_t kMaxEdge = 100000;
constexpr std::uint64_t kMaxPixels = 250000000ull;
constexpr std::uint64_t kSizeCeiling = 1ull << 62;

void SetReason(std::string* reason, const char* text) {
  if (reason) *reason = text;
}

// WhiteLevel as a 16-bit-scale threshold when it holds exactly one
// non-zero value below 2^bits; 0 when absent or unusable.
std::uint32_t WhiteLevelThreshold(TIFF* tif, int bits, bool* present) {
  *present = false;
  if (!TIFFFindField(tif, kTagWhiteLevel, TIFF_ANY)) return 0;
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, kTagWhiteLevel, &count, &data) != 1 || !data) return 0;
  *present = true;
  if (count != 1) return 0;
  const TIFFField* field = TIFFFindField(tif, kTagWhiteLevel, TIFF_ANY);
  std::uint64_t value = 0;
  switch (TIFFFieldDataType(field)) {
    case TIFF_SHORT: value = *static_cast<const std::uint16_t*>(data); break;
    case TIFF_LONG: value = *static_cast<const std::uint32_t*>(data); break;
    default: return 0;
  }
  if (value == 0 || value >= (1ull << bits)) return 0;
  return bits == 8 ? static_cast<std::uint32_t>(value * 257) : static_cast<std::uint32_t>(value);
}

}  // namespace

std::string BuildTechnicalMonoTiffIdentity(int bitsPerSample) {
  if (bitsPerSample != 8 && bitsPerSample != 16) return {};
  std::string text = "technical_mono_tiff:linear_unsigned_code:top_left:v1:";
  text.append(FormatInteger(bitsPerSample));
  return Sha256Hex(text);
}

std::string BuildTechnicalMonoDngIdentityText(int bitsPerSample) {
  std::string text = "technical_mono_dng:linear_unsigned_code:zero_black:v1:";
  text.append(FormatInteger(bitsPerSample));
  return text;
}

int ReadTechnicalMonoTiffLayout(TechnicalMonoTiffLayout* layout, std::string* reason) {
  if (!layout || !layout->tiff) {
    SetReason(reason, input_reason::kArtifactStreamSourceUnsupported);
    return 1;
  }
  TIFF* tif = layout->tiff;
  if (TIFFFindField(tif, kTagDngVersion, TIFF_ANY)) {
    void* version = nullptr;
    std::uint32_t count = 0;
    if (TIFFGetField(tif, kTagDngVersion, &count, &version) == 1 || TIFFGetField(tif, kTagDngVersion, &version) == 1) {
      SetReason(reason, input_reason::kArtifactSourceDngRequiresTechnicalDecoder);
      return 1;
    }
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, format = 0, planar = 0, photometric = 0, orientation = 0;
  const bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1 &&
                  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (!ok || width < 1 || width > kMaxEdge || height < 1 || height > kMaxEdge || (bits != 8 && bits != 16) ||
      samples != 1 || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
      photometric != PHOTOMETRIC_MINISBLACK || orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tif) ||
      TIFFScanlineSize64(tif) != static_cast<std::uint64_t>(width) * (bits / 8)) {
    SetReason(reason, input_reason::kArtifactStreamSourceUnsupported);
    return 1;
  }
  layout->width = width;
  layout->height = height;
  layout->bitsPerSample = bits;
  return 0;
}

bool FlatFieldMatchesTechnicalMonoTiff(const TechnicalMonoTiffLayout& layout, const FlatFieldCalibration& f) {
  return f.sensorFamily == "mono" && f.rawPipelineFamily == "technical_mono_tiff" && f.visibleWidth == layout.width &&
         f.visibleHeight == layout.height && f.activeAreaOriginX == 0 && f.activeAreaOriginY == 0 &&
         f.primaryInputSha256 == BuildTechnicalMonoTiffIdentity(layout.bitsPerSample);
}

bool EstimateTechnicalMonoTiffLayoutBytes(const TechnicalMonoTiffLayout& layout, std::uint64_t* bytes) {
  if (!layout.tiff) return false;
  TIFF* tif = layout.tiff;
  const std::uint32_t strips = TIFFNumberOfStrips(tif);
  std::uint64_t largest = 0;
  for (std::uint32_t i = 0; i < strips; ++i) {
    int err = 0;
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (err) return false;
    largest = std::max(largest, count);
  }
  const std::uint64_t stripSize = TIFFStripSize64(tif);
  if (stripSize < 1 || stripSize >= kSizeCeiling || largest >= kSizeCeiling) return false;
  *bytes = static_cast<std::uint64_t>(layout.width) * 16 + 2 * (largest + stripSize);
  return true;
}

ReducedMonoTiff DecodeTechnicalMonoTiff(TechnicalMonoTiffLayout* layout, int targetLongEdge,
                                        const FlatFieldCalibration* flatField, const CancelToken& cancel,
                                        double clipWindowFraction) {
  if (!layout || !layout->tiff || layout->width == 0 || layout->height == 0) return {};
  const std::uint32_t W = layout->width, H = layout->height;
  if (static_cast<std::uint64_t>(W) * H > kMaxPixels) return {};
  const double s = targetLongEdge < 1 ? 1.0 : std::min(static_cast<double>(targetLongEdge) / std::max(W, H), 1.0);
  const int C = std::max(1, static_cast<int>(std::lround(s * W)));
  const int R = std::max(1, static_cast<int>(std::lround(s * H)));
  std::vector<int> colOf(W), rowOf(H);
  std::vector<std::uint32_t> colCount(static_cast<std::size_t>(C), 0), rowCount(static_cast<std::size_t>(R), 0);
  for (std::uint32_t x = 0; x < W; ++x) {
    colOf[x] = static_cast<int>(static_cast<std::uint64_t>(x) * C / W);
    ++colCount[static_cast<std::size_t>(colOf[x])];
  }
  for (std::uint32_t y = 0; y < H; ++y) {
    rowOf[y] = static_cast<int>(static_cast<std::uint64_t>(y) * R / H);
    ++rowCount[static_cast<std::size_t>(rowOf[y])];
  }
  const bool census = clipWindowFraction > 0.0;
  const int bits = layout->bitsPerSample;
  bool whitePresent = false;
  std::uint32_t threshold = census ? WhiteLevelThreshold(layout->tiff, bits, &whitePresent) : 0;
  const bool histogramMode = census && !whitePresent;
  if (threshold == 0) threshold = 65535;
  const std::uint32_t winRows = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(clipWindowFraction * H)));
  const std::uint32_t winCols = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(clipWindowFraction * W)));
  const std::uint32_t winY0 = (H - std::min(winRows, H)) / 2, winX0 = (W - std::min(winCols, W)) / 2;
  const std::uint32_t winY1 = winY0 + std::min(winRows, H), winX1 = winX0 + std::min(winCols, W);
  std::uint64_t windowClipped = 0;
  std::vector<std::uint64_t> histogram(census && histogramMode ? 65535 - 64224 : 0, 0);

  cv::Mat sums(R, C, CV_64F, cv::Scalar(0));
  cv::Mat clipped(R, C, CV_32S, cv::Scalar(0));
  layout->scanline.resize(static_cast<std::size_t>(W) * (bits / 8));
  for (std::uint32_t y = 0; y < H; ++y) {
    if (cancel.Cancelled()) return {};
    if (TIFFReadScanline(layout->tiff, layout->scanline.data(), y, 0) < 0) return {};
    double* sumRow = sums.ptr<double>(rowOf[y]);
    int* clipRow = clipped.ptr<int>(rowOf[y]);
    const bool inWindowRow = census && y >= winY0 && y < winY1;
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint32_t code = bits == 8 ? layout->scanline[x] * 257u
                                           : reinterpret_cast<const std::uint16_t*>(layout->scanline.data())[x];
      if (census) {
        const bool inWindow = inWindowRow && x >= winX0 && x < winX1;
        if (code >= threshold) {
          ++clipRow[colOf[x]];
          if (inWindow) ++windowClipped;
          continue;
        }
        if (inWindow && histogramMode && code > 64224) ++histogram[code - 64225];
      }
      double value = code;
      if (flatField) value *= SampleFlatFieldGain(*flatField, nullptr, x, y)[0];
      sumRow[colOf[x]] += value;
    }
  }
  if (census) {
    const std::uint64_t windowPixels = static_cast<std::uint64_t>(winY1 - winY0) * (winX1 - winX0);
    if (2 * windowClipped >= windowPixels) return {};
    if (histogramMode) {
      std::uint64_t cumulated = 0;
      // A pile-up on one code just below full scale betrays clipping the
      // file does not declare.
      for (std::size_t i = histogram.size(); i-- > 0;) {
        if (cumulated * 100 > windowPixels) break;
        if (2 * histogram[i] >= windowPixels) return {};
        cumulated += histogram[i];
      }
    }
  }
  ReducedMonoTiff result;
  result.image.create(R, C, CV_32FC1);
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c) {
      const std::uint64_t total = static_cast<std::uint64_t>(rowCount[static_cast<std::size_t>(r)]) *
                                  colCount[static_cast<std::size_t>(c)];
      const std::uint64_t clip = static_cast<std::uint64_t>(clipped.at<int>(r, c));
      const std::uint64_t used = census ? total - clip : total;
      float value = std::numeric_limits<float>::quiet_NaN();
      if (used > 0 && (!census || 2 * used > total)) {
        value = static_cast<float>(sums.at<double>(r, c) / (used * 65535.0));
      }
      result.image.at<float>(r, c) = value;
    }
  }
  result.sourceWidth = W;
  result.sourceHeight = H;
  result.sourceBitsPerSample = layout->bitsPerSample;
  return result;
}

}  // namespace vell

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/readers/tiff_handle.h"
#include "engine/input/regular/regular_image_decoder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <lcms2.h>
#include <tiffio.h>
#include <opencv2/imgproc.hpp>

#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/flextight_x5_input.h"
#include "engine/input/regular/regular_image_dimensions.h"
#include "foundation/memory/memory_budget.h"
#include "foundation/memory/process_memory_budget.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/regular/image_metadata_reader.h"
#include "engine/input/readers/npy_reader.h"
#include "engine/input/regular/regular_decode_context.h"
#include "engine/input/regular/regular_decode_support.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/regular/tiff_embedded_icc.h"
#include "engine/input/readers/tiff_region_reader.h"
#include "engine/input/readers/trichrome_tiff_reader.h"

namespace vell {

namespace {

constexpr std::uint64_t kBlockBudget = 16ull * 1024 * 1024;
constexpr std::uint64_t kLargeEightBitPixels = 1048576;
constexpr std::uint64_t kCacheOverheadBytes = 4210688;
constexpr int kDisplayBandPixels = 65536;
constexpr std::size_t kMaxBufferBytes = 2147483647u;
// A decode waits this long for other work to give memory back.
constexpr auto kAdmissionWait = std::chrono::seconds(30);
constexpr int kDecodePriority = 2;

std::uint64_t Bytes(const cv::Mat& m) { return m.empty() ? 0 : static_cast<std::uint64_t>(m.total() * m.elemSize()); }

bool IsJpegExtension(const std::string& ext) { return ext == ".jpg" || ext == ".jpe" || ext == ".jpeg"; }

struct SourcePicture {
  cv::Mat picture;
  std::string readerReason;  // the block reader's refusal, if it refused
  IccBytes icc;
  std::int32_t status = kRegularIccAssumedSrgb;
  bool flextight = false;
  std::uint64_t decodePeakBytes = 0;
};

// A5: OpenCV's decoders with the profile read alongside.
cv::Mat GeneralDecode(const std::string& path, IccBytes* icc) {
  cv::Mat picture = ReadImageWithIcc(path, icc);
  if (!picture.empty()) return picture;
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  if (bytes.empty() || bytes.size() > kMaxBufferBytes) return {};
  return DecodeImageWithIcc(bytes, icc);
}

bool ReadThroughTiffReader(const std::string& path, SourcePicture* out, bool* refused) {
  TiffRegionLimits limits;
  limits.maxSingleAlloc = kBlockBudget;
  limits.maxBlockBytes = kBlockBudget;
  limits.maxRegionBytes = kBlockBudget;
  limits.stripChopping = false;
  TiffRegionReaderPtr reader = OpenTiffRegionReader(path, limits, &out->readerReason);
  if (!reader) {
    *refused = true;
    return false;
  }
  *refused = false;
  const bool trichrome = HasTrichromeSoftwareMarker(reader->software);
  if (reader->Channels() > 1 && !trichrome) {
    out->status = ClassifyRegularIcc(reader->icc, reader->icc.empty() && reader->iccTagPresent ? kRegularIccInvalid
                                                                                               : kRegularIccAssumedSrgb);
    if (out->status > kRegularIccEmbeddedRgb) return false;
    out->icc = reader->icc;
  } else {
    out->status = kRegularIccNotApplicable;
  }
  out->flextight = reader->flextightX5;
  const std::uint64_t pixelBytes = reader->PixelBytes();
  const int width = static_cast<int>(reader->width);
  const int height = static_cast<int>(reader->height);
  const int blockWidth = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(width), kBlockBudget / pixelBytes));
  const int blockHeight =
      static_cast<int>(std::max<std::uint64_t>(1, kBlockBudget / (pixelBytes * static_cast<std::uint64_t>(blockWidth))));
  cv::Mat picture;
  try {
    picture.create(height, width, static_cast<int>(reader->matType));
  } catch (const cv::Exception&) {
    return false;
  }
  for (int y = 0; y < height; y += blockHeight) {
    for (int x = 0; x < width; x += blockWidth) {
      const cv::Rect rect(x, y, std::min(blockWidth, width - x), std::min(blockHeight, height - y));
      cv::Mat block;
      if (!ReadTiffRegion(reader.get(), rect, &block, nullptr)) return false;
      block.copyTo(picture(rect));
    }
  }
  out->picture = picture;
  out->decodePeakBytes = reader->blockBytes + reader->icc.size() + out->icc.size() +
                         pixelBytes * static_cast<std::uint64_t>(blockWidth) *
                             static_cast<std::uint64_t>(std::min(height, blockHeight)) +
                         kBlockBudget;
  return true;
}

void ObtainPicture(const std::string& path, const std::uint8_t* data, std::size_t dataLength, SourcePicture* out) {
  const std::string ext = LowerCaseExtension(path);
  const bool tiffFamily = HasTiffFamilyExtension(path);
  if (data && dataLength > 0 && tiffFamily) {
    if (dataLength >= (std::size_t{1} << 31)) {
      out->status = kRegularIccMetadataFailed;
      return;
    }
    EmbeddedIccResult icc = ReadTiffEmbeddedIcc(path, data, dataLength);
    out->icc = icc.iccBytes;
    out->status = icc.status;
    out->flextight = icc.flextightX5Linear;
    if (IsUsableRegularIccStatus(out->status)) out->picture = DecodeImageWithIcc(data, dataLength, nullptr);
    return;
  }
  if (tiffFamily) {
    bool refused = false;
    if (ReadThroughTiffReader(path, out, &refused) || !refused) return;
    // The general decoder reads what the block reader refuses; the file
    // must not change between the metadata and the pixel reads.
    out->picture.release();
    const FileSizeAndMtime before = CaptureFileSizeAndMtime(path);
    if (!before.valid) {
      out->status = kRegularIccMetadataFailed;
      return;
    }
    const EmbeddedIccResult first = ReadTiffEmbeddedIcc(path);
    out->icc = first.iccBytes;
    out->status = first.status;
    out->flextight = first.flextightX5Linear;
    if (!IsUsableRegularIccStatus(out->status)) return;
    cv::Mat picture = GeneralDecode(path, nullptr);
    const EmbeddedIccResult second = ReadTiffEmbeddedIcc(path);
    const FileSizeAndMtime after = CaptureFileSizeAndMtime(path);
    if (!after.valid || !(after == before) || second.status != first.status || second.iccBytes != first.iccBytes ||
        second.flextightX5Linear != first.flextightX5Linear) {
      out->status = kRegularIccMetadataFailed;
      out->icc.clear();
      out->flextight = false;
      return;
    }
    out->picture = picture;
    return;
  }
  out->status = kRegularIccAssumedSrgb;
  out->flextight = false;
  out->picture = GeneralDecode(path, &out->icc);
  if (out->icc.empty()) {
    if (IsJpegExtension(ext)) out->icc = ReadJpegIccProfile(path, nullptr);
    else if (ext == ".png") out->icc = ReadPngIccpProfile(path);
  }
  out->status = ClassifyRegularIcc(out->icc, kRegularIccAssumedSrgb);
}

// B3: large 8-bit RGB TIFFs through the cached transform, display in bands.
void ConvertLargeEightBit(const SourcePicture& src, bool wantLinear, bool wantDisplay, RegularDecodeResult* result) {
  const cv::Mat& picture = src.picture;
  if (wantLinear) {
    std::int32_t status = result->iccStatus;
    CachedRegularIccTransform transform =
        MakeCachedRegularIccTransform(src.icc, result->iccStatus, CreateLinearRec2020Profile(), &status);
    if (!transform.valid()) result->iccStatus = kRegularIccTransformFailed;
    cv::Mat linear = ApplyCachedRegularIccTransform(&transform, picture);
    if (linear.empty()) {
      result->linear.release();
      result->display.release();
      result->domain = 0;
      return;
    }
    result->linear = linear;
    result->domain = kDomainWorking;
  }
  const int bandRows = std::max(1, kDisplayBandPixels / picture.cols);
  if (wantDisplay) {
    std::int32_t status = result->iccStatus;
    CachedRegularIccTransform transform =
        MakeCachedRegularIccTransform(src.icc, result->iccStatus, LcmsProfile(cmsCreate_sRGBProfile()), &status);
    cv::Mat display(picture.size(), CV_8UC3);
    for (int y = 0; y < picture.rows; y += bandRows) {
      const cv::Rect band(0, y, picture.cols, std::min(bandRows, picture.rows - y));
      cv::Mat srgb = ApplyCachedRegularIccTransform(&transform, picture(band));
      cv::Mat eight = srgb.empty() ? cv::Mat() : FloatRgbToDisplay8(srgb);
      if (eight.empty()) {
        result->linear.release();
        result->display.release();
        result->domain = 0;
        return;
      }
      eight.copyTo(display(band));
    }
    result->display = display;
  }
  result->conversionPeakBytes =
      (wantDisplay ? static_cast<std::uint64_t>(picture.cols) * static_cast<std::uint64_t>(std::min(picture.rows, bandRows)) * 15
                   : 0) +
      result->decodePeakBytes + Bytes(picture) + Bytes(result->linear) + Bytes(result->display) + kCacheOverheadBytes;
}

// Reasons of the block reader that no other decoder gets past: the file's
// directory or its block table is unreadable or does not fit the file.
bool IsStructuralTiffReason(const std::string& reason) {
  return reason == input_reason::kTiffOpenFailed || reason == input_reason::kTiffInvalidBlock || reason == input_reason::kTiffInvalidBlockCount ||
         reason == input_reason::kTiffInvalidBlockExtent;
}

// Reads the image's size from its header and books the whole decode's peak
// in the process's memory budget before any pixel is allocated. False, with
// the reason in `result`, when the budget can never hold it or does not
// free enough in time. A header that cannot be read is left to the
// decoders, which report it themselves.
bool AdmitRegularDecode(const std::string& path, const std::uint8_t* data, std::size_t dataLength, bool wantLinear,
                        bool wantDisplay, RegularDecodeResult& result, MemoryLease& lease) {
  const std::optional<RegularImageDimensions> dimensions = ReadRegularImageDimensions(path, data, dataLength);
  if (!dimensions) return true;
  MemoryRequest request;
  request.tier = 0;
  request.bytes = std::max<std::uint64_t>(1, PlannedRegularDecodeBytes(*dimensions, wantLinear, wantDisplay));
  const std::shared_ptr<MemoryBudget> budget = ProcessMemoryBudget();
  auto refuse = [&] {
    result.reason = input_reason::kRegularDecodeMemoryRefused;
    result.reasonDetail = std::to_string(dimensions->width) + "x" + std::to_string(dimensions->height) +
                          " planned_bytes=" + std::to_string(request.bytes) +
                          " budget_bytes=" + std::to_string(budget->Snapshot().total);
    return false;
  };
  if (!budget->CanEverFit(kDecodePriority, request)) return refuse();
  MemoryAcquireResult acquired =
      budget->Acquire(kDecodePriority, request, MemoryBudget::Clock::now() + kAdmissionWait, RetainedUsage{}, {});
  if (!acquired.lease) return refuse();
  lease = std::move(*acquired.lease);
  return true;
}

}  // namespace

bool IsRegularImageFile(const std::string& path) {
  const std::string ext = LowerCaseExtension(path);
  return ext == ".tif" || ext == ".tiff" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".fff";
}

RegularDecodeResult DecodeRegularImage(const std::string& path, bool wantLinear, bool wantDisplay,
                                       const std::uint8_t* data, std::size_t dataLength,
                                       const RawDecodeContext* context, EncodedParentRecord* parent,
                                       InputDecodeReport* report) {
  RegularDecodeResult result;
  MemoryLease lease;
  if (!AdmitRegularDecode(path, data, dataLength, wantLinear, wantDisplay, result, lease)) return result;
  SourcePicture src;
  ObtainPicture(path, data, dataLength, &src);
  result.iccStatus = src.status;
  result.decodePeakBytes = src.decodePeakBytes;
  if (src.picture.empty()) {
    // A file cut short or corrupt: its structure, not its colour profile,
    // stopped every decoder.
    if (IsStructuralTiffReason(src.readerReason)) {
      result.reason = src.readerReason;
      result.reasonDetail = RegularIccStatusName(result.iccStatus);
    }
    return result;
  }
  const cv::Mat& picture = src.picture;
  const bool tiffFamily = HasTiffFamilyExtension(path);

  if (result.iccStatus == kRegularIccAssumedSrgb && src.flextight && !RegularContextHasRgbBinding(context)) {
    if (picture.type() != CV_16UC3) {
      result.iccStatus = kRegularIccMetadataFailed;
      return result;
    }
    const bool ok = ConvertFlextightX5Linear(picture, wantLinear, wantDisplay, &result, report);
    result.iccStatus = ok ? kRegularIccFlextightX5LinearAdobeRgb : kRegularIccTransformFailed;
    return result;
  }
  const bool boundRgbProfile = context && picture.channels() >= 3 && RegularContextHasRgbBinding(context);

  if (tiffFamily && picture.type() == CV_8UC3 && !boundRgbProfile && picture.total() >= kLargeEightBitPixels &&
      IsUsableRegularIccStatus(result.iccStatus)) {
    ConvertLargeEightBit(src, wantLinear, wantDisplay, &result);
    return result;
  }

  cv::Mat unit = ToUnitFloatRgb(picture);
  if (unit.empty()) return result;
  if (tiffFamily) {
    const std::uint64_t U = Bytes(unit);
    const std::uint64_t P = unit.total();
    const std::uint64_t F = static_cast<std::uint64_t>(picture.total()) * static_cast<std::uint64_t>(picture.channels()) * 4 + U;
    std::uint64_t A = 0;
    if (unit.channels() == 3) {
      const std::uint64_t T = 2 * U + 3 * P;
      A = (wantDisplay && T >= F) ? T : F;
      if (wantLinear) A = std::max(A, wantDisplay ? T : 2 * U);
    } else {
      A = wantDisplay ? std::max(F, U + 4 * P) : F;
    }
    result.conversionPeakBytes = A + result.decodePeakBytes + Bytes(picture);
  }
  if (unit.channels() == 3) {
    if (!IsUsableRegularIccStatus(result.iccStatus)) return result;
  } else {
    result.iccStatus = kRegularIccNotApplicable;
  }

  if (wantDisplay && !(parent && boundRgbProfile)) {
    cv::Mat display;
    if (boundRgbProfile) {
      // Shown as the profile's encoded parent would be: through the RAW
      // original rendering with the bound profile's display transform.
      display = RegularContextEncodedRgbDisplay(unit, *context);
      result.iccStatus = kRegularIccCustomRgb;
    } else if (unit.channels() == 3) {
      display = RenderRegularDisplaySrgb(unit, src.icc, result.iccStatus, &result.iccStatus);
    } else {
      display = GrayToDisplay8(picture);
    }
    if (display.empty()) return result;
    result.display = display;
  }
  if (wantLinear) {
    cv::Mat linear;
    if (boundRgbProfile) {
      result.iccStatus = kRegularIccCustomRgb;
      if (parent) {
        RegularContextMarkEncodedParent(*context, parent);
        result.linear = unit;
        result.domain = kDomainEncodedRgb;
        return result;
      }
      DecodedImage converted =
          RegularContextApplyInputIcc(DecodedImage{unit, kDomainWorking, 0}, context, nullptr);
      if (converted.image.empty()) return RegularDecodeResult{};
      linear = converted.image;
    } else if (unit.channels() == 3) {
      linear = ConvertRegularToLinearRec2020(unit, src.icc, result.iccStatus, &result.iccStatus);
    } else {
      linear = unit;
    }
    if (linear.empty()) {
      result.display.release();
      return result;
    }
    result.linear = linear;
    result.domain = linear.channels() == 3 ? kDomainWorking : kDomainSensor;
  }
  result.sourceKind = 0;
  return result;
}

cv::Mat LinearToDisplay8(const DecodedImage& image, const RawDecodeContext*) {
  if (image.image.empty()) return {};
  const int channels = image.image.channels();
  if (channels != 1 && channels != 3) return {};
  cv::Mat clamped;
  image.image.convertTo(clamped, CV_MAKETYPE(CV_32F, channels));
  clamped = cv::min(cv::max(clamped, 0.0), 1.0);
  cv::Mat eight;
  clamped.convertTo(eight, CV_MAKETYPE(CV_8U, channels), 255.0);
  cv::Mat out;
  cv::cvtColor(eight, out, channels == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_GRAY2BGR);
  return out;
}

namespace {

// A camera RAW's display image through LibRaw's own development.
cv::Mat RawDisplayWithoutContext(const std::string& path) {
  auto raw = std::make_unique<VellLibRaw>();
  std::string reason;
  if (OpenLibRawFile(*raw, path, &reason, false) != LIBRAW_SUCCESS) return {};
  const libraw_compat::RawParamsSnapshot snapshot = libraw_compat::SaveRawParams(*raw);
  cv::Mat display;
  DecodeProcessedRawImage(display, *raw, snapshot, false);
  raw->recycle();
  return display;
}

}  // namespace

cv::Mat DecodeRegularSourceImage(const std::string& path, const RawDecodeContext* context) {
  const std::string ext = LowerCaseExtension(path);
  if (ext == ".npy") {
    DecodedImage image = RegularContextApplyInputIcc(DecodeNpyImage(path), context, nullptr);
    return LinearToDisplay8(image, context);
  }
  if (HasTiffFamilyExtension(path)) {
    bool trichrome = false;
    TiffOpenSettings settings;
    settings.mode = "r";
    settings.maxSingleAllocation = kBlockBudget;
    TrichromeTiffImage image = ReadTrichromeTiff(OpenTiffFile(path, settings), &trichrome);
    if (trichrome) {
      DecodedImage decoded{image.image, kDomainWorking, 0};
      return LinearToDisplay8(RegularContextApplyInputIcc(decoded, context, nullptr), context);
    }
  }
  if (!RegularIsCameraRawFile(path)) {
    return DecodeRegularImage(path, false, true, nullptr, 0, context, nullptr, nullptr).display;
  }
  return RawDisplayWithoutContext(path);
}

}  // namespace vell

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/sources/regional_image_source.h"

#include <cstdio>

#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/flextight_x5_input.h"
#include "engine/input/readers/npy_reader.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw_routes/regional_raw_decoder.h"
#include "engine/input/regular/regular_decode_context.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/readers/trichrome_region_reader.h"

namespace vell {

namespace {

constexpr std::uint64_t kLargeEightBitPixels = 1048576;

void DeleteRawDecoder(RegionalRawDecoder* decoder) { delete decoder; }

void SetReason(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
}

TiffRegionLimits Limits(std::uint64_t region, bool chop) {
  TiffRegionLimits limits;
  limits.maxSingleAlloc = kTiffDefaultLimitBytes;
  limits.maxBlockBytes = kTiffDefaultLimitBytes;
  limits.maxRegionBytes = region;
  limits.stripChopping = chop;
  return limits;
}

// The source keeps its own copy of the context it was opened with.
std::shared_ptr<const RawDecodeContext> KeepContext(const RawDecodeContext* context) {
  if (!context) return nullptr;
  return std::make_shared<const RawDecodeContext>(*context);
}

RegionalImageSourcePtr OpenNpy(const std::string& path, std::string* reason, RegionalImageSourcePtr source,
                               const RawDecodeContext* context) {
  auto handle = std::make_shared<NpyFileHandle>(std::fopen(path.c_str(), "rb"));
  if (handle->file && std::setvbuf(handle->file, nullptr, _IONBF, 0) != 0) {
    std::fclose(handle->file);
    handle->file = nullptr;
  }
  const NpyHeader header = ParseNpyHeader(handle->file);
  if (!header.valid || header.shape.size() != 3 || header.shape[2] != 3) {
    SetReason(reason, input_reason::kNpyRegionalDescriptorInvalid);
    return nullptr;
  }
  const int width = static_cast<int>(header.shape[1]);
  const int height = static_cast<int>(header.shape[0]);
  int depth = CV_32F;
  std::uint32_t element = 4;
  if (header.descr == "|u1") {
    depth = CV_8U;
    element = 1;
  } else if (header.descr == "<u2" || header.descr == "|u2") {
    depth = CV_16U;
    element = 2;
  }
  source->size = cv::Size(width, height);
  source->domain = 1;
  if (context && RegularContextSourceIntent(context) == 2) {
    source->domain = RegularContextHasRgbBinding(context) ? 1 : 0;
  }
  source->regionReader = NpyRegionReader(handle, std::make_shared<std::mutex>(), header.dataOffset, width, height,
                                         depth, element * 3, source->context);
  if (reason) reason->clear();
  return source;
}

}  // namespace

RegionalImageSource::RegionalImageSource() : rawDecoder(nullptr, &DeleteRawDecoder) {}

RegionalImageSource::~RegionalImageSource() = default;

cv::Size RegionalImageSource::SourceSize() const {
  if (rawDecoder) return RegionalRawDecoderSize(*rawDecoder);
  if (tiffReader) return cv::Size(static_cast<int>(tiffReader->width), static_cast<int>(tiffReader->height));
  return size;
}

RegionalImageSourcePtr OpenRegionalImageSource(const std::string& path, std::string* reason,
                                               FlatFieldCorrectionHandle flatField, const RawDecodeContext* context,
                                               bool tiffOnly, bool forComposition, bool chopStrips) {
  if (tiffOnly && !HasTiffFamilyExtension(path)) return nullptr;
  auto source = std::make_unique<RegionalImageSource>();
  source->domain = 1;
  source->kind = kRegionalKindReader;
  if (context) {
    if (!RegularContextValid(context, reason)) return nullptr;
    source->context = KeepContext(context);
  }
  if (LowerCaseExtension(path) == ".npy") {
    if (flatField) {
      SetReason(reason, input_reason::kNpyFlatFieldUnqualified);
      return nullptr;
    }
    return OpenNpy(path, reason, std::move(source), context);
  }
  if (!HasTiffFamilyExtension(path) || RegularIsCameraRawFile(path)) {
    if (tiffOnly) return nullptr;
    // The flat-field handle carries no correction this reader can apply.
    if (flatField) {
      SetReason(reason, "flat_field_apply_failed:unavailable");
      return nullptr;
    }
    auto decoder = OpenRegionalRawDecoder(path, reason, nullptr, nullptr, context);
    if (!decoder) return nullptr;
    const std::int32_t code = context ? context->cameraColorSpace : RawInputColorSpaceFromEnv();
    const std::int32_t intent = context ? context->sourceIntent : 0;
    source->kind = kRegionalKindRaw;
    source->domain = LeavesWorkingPrimaries(code) && !IsSpectralIntent(intent) ? 1 : 0;
    source->rawDecoder.reset(decoder.release());
    return source;
  }
  if (flatField) {
    SetReason(reason, input_reason::kTiffFlatFieldUnqualified);
    return nullptr;
  }
  std::string error;
  TiffRegionReaderPtr reader =
      OpenTiffRegionReader(path, Limits(kTiffDefaultLimitBytes, forComposition || chopStrips), &error);
  if (!reader) {
    SetReason(reason, error);
    return nullptr;
  }
  const int type = static_cast<int>(reader->matType);
  if (CV_MAT_CN(type) != 3 || (forComposition && type != CV_8UC3 && type != CV_16UC3) ||
      HasTrichromeSoftwareMarker(reader->software)) {
    SetReason(reason, input_reason::kTiffRegularColorUnqualified);
    return nullptr;
  }
  const std::int32_t status = ClassifyRegularIcc(
      reader->icc, reader->icc.empty() && reader->iccTagPresent ? kRegularIccInvalid : kRegularIccAssumedSrgb);
  if (status >= kRegularIccInvalid) {
    SetReason(reason, RegularIccStatusName(status));
    return nullptr;
  }
  source->iccStatus = status;
  if (status == kRegularIccAssumedSrgb && reader->flextightX5) {
    if (RegularContextHasRgbBinding(context)) {
      source->kind = kRegionalKindTiff;
    } else if (!forComposition) {
      source->kind = kRegionalKindFlextightX5;
    } else {
      SetReason(reason, input_reason::kTiffBayerTrichromeScannerUnqualified);
      return nullptr;
    }
  } else {
    source->kind = kRegionalKindTiff;
  }
  source->tiffReader = std::move(reader);
  if (reason) reason->clear();
  return source;
}

RegionalImageSourcePtr OpenRegionalImageSourceWithFlatField(const std::string& path, std::string* reason,
                                                            FlatFieldCorrectionHandle flatField,
                                                            const RawDecodeContext* context, bool tiffOnly) {
  return OpenRegionalImageSource(path, reason, std::move(flatField), context, tiffOnly, false, false);
}

RegionalImageSourcePtr OpenRegionalTiffForComposition(const std::string& path, const RawDecodeContext* context,
                                                      std::string* reason) {
  return OpenRegionalImageSource(path, reason, nullptr, context, true, true, false);
}

RegionalImageSourcePtr OpenRegionalTiffForPreview(const std::string& path, const RawDecodeContext* context,
                                                  std::string* reason) {
  return OpenRegionalImageSource(path, reason, nullptr, context, true, false, true);
}

RegionalImageSourcePtr OpenTrichromeRegionalSource(const std::string& path, std::string* reason,
                                                   const RawDecodeContext* context) {
  if (!HasTiffFamilyExtension(path) || RegularIsCameraRawFile(path)) return nullptr;
  if (context && !RegularContextValid(context, reason)) return nullptr;
  std::string error;
  TiffRegionReaderPtr reader = OpenTiffRegionReader(path, Limits(64ull * 1024 * 1024, false), &error);
  if (!reader) {
    SetReason(reason, error);
    return nullptr;
  }
  if (reader->matType != static_cast<std::uint32_t>(CV_16UC3) || !HasTrichromeSoftwareMarker(reader->software)) {
    SetReason(reason, input_reason::kTrichromeTiffUnqualified);
    return nullptr;
  }
  std::int32_t domain = 1;
  if (context && RegularContextSourceIntent(context) == 2) domain = RegularContextHasRgbBinding(context) ? 1 : 0;
  const cv::Size size(static_cast<int>(reader->width), static_cast<int>(reader->height));
  std::shared_ptr<TiffRegionReader> shared(reader.release(), TiffRegionReaderDeleter());
  RegionalReader read = ReadTrichromeTiffRegion(shared, std::make_shared<std::mutex>(), KeepContext(context));
  auto source = MakeRegionalImageSource(size, std::move(read), domain, std::string(), kRegionalKindReader);
  if (source && reason) reason->clear();
  return source;
}

RegionalImageSourcePtr MakeRegionalImageSource(cv::Size size, RegionalReader reader, std::int32_t domain,
                                               std::string sourcePath, std::int32_t kind) {
  if (size.width <= 0 || size.height <= 0 || !reader) return nullptr;
  auto source = std::make_unique<RegionalImageSource>();
  source->size = size;
  source->regionReader = std::move(reader);
  source->domain = domain;
  source->sourcePath = std::move(sourcePath);
  source->kind = kind;
  return source;
}

bool RegionalImageSource::ReadRegion(const cv::Rect& rect, cv::Mat* out, std::string* reason) {
  if (context && !RegularContextValid(context.get(), reason)) return false;
  if (regionReader) return regionReader(rect, out, reason);
  if (rawDecoder) return RegionalDemosaic(*rawDecoder, rect, out, reason);
  if (!tiffReader || !out) {
    SetReason(reason, input_reason::kTiffRegionBounds);
    return false;
  }
  cv::Mat picture;
  if (!ReadTiffRegion(tiffReader.get(), rect, &picture, reason)) return false;
  const bool bound = RegularContextHasRgbBinding(context.get());
  const std::uint64_t pixels = static_cast<std::uint64_t>(tiffReader->width) * tiffReader->height;
  if (picture.type() == CV_8UC3 && !bound && pixels >= kLargeEightBitPixels) {
    if (!cachedTransform) {
      std::int32_t status = iccStatus;
      cachedTransform = std::make_unique<CachedRegularIccTransform>(
          MakeCachedRegularIccTransform(tiffReader->icc, iccStatus, CreateLinearRec2020Profile(), &status));
    }
    cv::Mat converted = ApplyCachedRegularIccTransform(cachedTransform.get(), picture);
    if (converted.empty()) {
      SetReason(reason, RegularIccStatusName(iccStatus));
      return false;
    }
    *out = converted;
    if (reason) reason->clear();
    return true;
  }
  cv::Mat unit = ToUnitFloatRgb(picture);
  picture.release();
  cv::Mat converted;
  std::int32_t localStatus = iccStatus;
  if (kind == kRegionalKindFlextightX5) {
    if (!ApplyFlextightX5Transform(unit, &converted, kFlextightToWorking, reason)) return false;
  } else if (bound) {
    DecodedImage image{unit, kDomainWorking, kind};
    DecodedImage result = RegularContextApplyInputIcc(std::move(image), context.get(), reason);
    if (result.image.empty()) return false;
    converted = result.image;
  } else {
    converted = ConvertRegularToLinearRec2020(unit, tiffReader->icc, iccStatus, &localStatus);
  }
  if (converted.empty()) {
    SetReason(reason, RegularIccStatusName(localStatus));
    return false;
  }
  *out = converted;
  if (reason) reason->clear();
  return true;
}

bool ProbeRegionalSourceSize(const std::string& path, int* width, int* height) {
  if (!HasTiffFamilyExtension(path) || RegularIsCameraRawFile(path)) return false;
  auto source = OpenRegionalImageSource(path, nullptr, nullptr, nullptr, false, false, false);
  if (!source) return false;
  const cv::Size size = source->SourceSize();
  if (width) *width = size.width;
  if (height) *height = size.height;
  return true;
}

}  // namespace vell

#include "engine/input/raw/input_icc_binding.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/readers/memory_tiff_client.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/readers/tiff_handle.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/readers/tiff_region_reader.h"

namespace vell {
namespace {

constexpr std::size_t kMaxIccBytes = 16u * 1024u * 1024u;

// libtiff reports an empty ICC tag as an error: classify ICC messages the
// way the warning handler does, and count any other error as unreadable
// metadata.
int IccAwareErrorHandler(TIFF* tif, void* userData, const char* module, const char* format, va_list args) {
  auto* status = static_cast<std::int32_t*>(userData);
  const std::int32_t before = *status;
  *status = -1;
  IccTagWarningHandler(tif, userData, module, format, args);
  if (*status == -1) *status = before == kRegularIccInvalid ? before : kRegularIccMetadataFailed;
  return 1;
}

struct TiffIccReading {
  std::int32_t status = kRegularIccMetadataFailed;
  bool flextight = false;
};

// The colour status of a TIFF file and whether it is a Flextight X5 linear
// scan.
TiffIccReading ReadTiffIccStatus(const std::string& path) {
  TiffIccReading out;
  // libtiff's complaints about the ICC tag (an empty tag is an error in
  // this libtiff) decide the status before the profile is looked at.
  std::int32_t handlerStatus = kRegularIccAssumedSrgb;
  TiffOpenSettings settings;
  settings.maxSingleAllocation = kMaxIccBytes;
  settings.errorHandler = IccAwareErrorHandler;
  settings.warningHandler = IccTagWarningHandler;
  settings.handlerData = &handlerStatus;
  const TiffHandle owned = OpenTiffFile(path, settings);
  if (!owned) return out;
  TIFF* tif = owned.get();
  out.flextight = DetectFlextightX5Scan(tif);
  std::uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const char* software = nullptr;
  const bool trichrome = TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) == 1 && software != nullptr &&
                         HasTrichromeSoftwareMarker(software);
  std::uint32_t iccLength = 0;
  void* iccData = nullptr;
  const bool hasIcc = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) == 1;
  if (samples == 1 || trichrome) {
    out.status = kRegularIccNotApplicable;
  } else if (hasIcc && (iccLength == 0 || iccData == nullptr)) {
    out.status = kRegularIccInvalid;
  } else if (hasIcc && iccLength > kMaxIccBytes) {
    out.status = kRegularIccMetadataFailed;
  } else {
    IccBytes profile;
    if (hasIcc) {
      const auto* bytes = static_cast<const std::uint8_t*>(iccData);
      profile.assign(bytes, bytes + iccLength);
    }
    out.status = ClassifyRegularIcc(profile, handlerStatus);
  }
  return out;
}

std::int32_t PromotedStatus(const TiffIccReading& reading) {
  return (reading.flextight && reading.status == kRegularIccAssumedSrgb) ? kRegularIccFlextightX5LinearAdobeRgb
                                                                         : reading.status;
}

}  // namespace

std::shared_ptr<RawDecodeContext> BindInputColorRecipe(const RawDecodeContext& context,
                                                       std::shared_ptr<InputIccRuntime>& runtime,
                                                       std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (!ValidateRawDecodeContext(context, reason)) return nullptr;
  if (!runtime) {
    if (reason != nullptr) *reason = input_reason::kInputIccBindingMissing;
    return nullptr;
  }
  const InputColorRecipe& recipe = runtime->recipe();
  if (recipe.raw.has_value() && context.cameraColorSpace != kDefaultRawColorSpace) {
    if (reason != nullptr) *reason = input_reason::kInputIccRequiresDefaultRawPhysics;
    return nullptr;
  }
  auto copy = std::make_shared<RawDecodeContext>(context);
  copy->inputColorRecipe.reset();
  if (InputColorRecipeBindsAnything(recipe)) copy->inputColorRecipe = std::move(runtime);
  ComposeInputColorRecipeKey(*copy);
  return copy;
}

DecodedImage ApplyInputIccBinding(DecodedImage image, const RawDecodeContext* context, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (context == nullptr || context->sourceIntent != kRawIntentPhotoTrichromeDeviceRgb) return image;
  if (!ValidateRawDecodeContext(*context, reason) || image.image.empty() || image.image.type() != CV_32FC3) {
    return DecodedImage{cv::Mat(), 0, 0};
  }
  image.domain = kDomainSensor;
  if (!HasRgbIccBinding(*context)) return image;

  cv::Mat converted;
  if (!ApplyInputIccTransform(context->inputColorRecipe.get(), kInputIccRoleRgb, image.image, &converted,
                              {1.0f, 1.0f, 1.0f}, true, nullptr, reason, kInputIccDestinationWorking)) {
    return DecodedImage{cv::Mat(), 0, 0};
  }
  // Every tile succeeded: hand the converted pixels back in the caller's
  // buffer.
  converted.copyTo(image.image);
  image.domain = kDomainWorking;
  return image;
}

bool CheckRawInputIccBinding(const std::string& path, const RawDecodeContext& context, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (!ValidateRawDecodeContext(context, reason)) return false;
  if (LowerCaseExtension(path) == ".fff" && !IsCameraRawFile(path)) {
    const std::int32_t status = PromotedStatus(ReadTiffIccStatus(path));
    if (IsUsableRegularIccStatus(status)) return true;
    if (reason != nullptr) *reason = RegularIccStatusName(status);
    return false;
  }
  const bool needsMetadata = HasRawIccBinding(context) ||
                             (context.sourceIntent >= kRawIntentPhotoMetadataWb &&
                              context.sourceIntent <= kRawIntentSpectralNative) ||
                             context.cameraColorSpace == kRawColorSpaceCmosCameraRgb;
  if (!needsMetadata) return true;
  auto raw = std::make_unique<VellLibRaw>();
  std::string openReason;
  if (OpenLibRawFile(*raw, path, &openReason, false) != LIBRAW_SUCCESS) {
    if (reason != nullptr) *reason = openReason.empty() ? input_reason::kInputIccCameraMetadataUnavailable : openReason;
    return false;
  }
  RawOriginalProgram program;
  const bool ok = CheckRawLayoutForContext(*raw, &context, program, reason);
  raw->recycle();
  return ok;
}

bool IsFlextightX5LinearTiff(const std::string& path) {
  if (!HasTiffFamilyExtension(path)) return false;
  const TiffIccReading reading = ReadTiffIccStatus(path);
  return reading.flextight && IsUsableRegularIccStatus(PromotedStatus(reading));
}

}  // namespace vell

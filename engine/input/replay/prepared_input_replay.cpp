#include "engine/input/replay/prepared_input_replay.h"

#include <cmath>
#include <opencv2/core.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/identity/input_asset_identity.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/replay/raw_original_replay.h"

namespace vell {
namespace {

constexpr std::uint32_t kMosaicLayout = 3;
constexpr std::int32_t kCameraColorSpaceCamera = 8;
constexpr std::int32_t kCameraColorSpaceCameraGains = 10;

DecodedInputImage Refuse(std::string* error, const std::string& code) {
  if (error != nullptr) *error = code;
  return DecodedInputImage{};
}

bool RefuseCheck(std::string* error, const char* code) {
  if (error != nullptr) *error = code;
  return false;
}

bool IsRawKind(const RawOriginalProgram& program) {
  return program.iccRawParent || (program.sourceIntent >= kRawIntentPhotoMetadataWb &&
                                  program.sourceIntent <= kRawIntentSpectralNative);
}

bool DomainsMatch(const RawOriginalProgram& program, const RawDecodeContext& context) {
  return program.primaryDomainKey == context.primaryDomainKey;
}

bool HasRawRole(const RawDecodeContext* context) { return context != nullptr && HasRawIccBinding(*context); }

const FlatFieldCalibration* CalibrationOf(const std::shared_ptr<const FlatFieldCalibration>* flatField) {
  return flatField != nullptr ? flatField->get() : nullptr;
}

// Replaces the image by a copy unless it is the only holder of its pixels,
// so that a correction in place never reaches a plane someone else keeps.
void TakeExclusivePixels(cv::Mat& image) {
  if (image.empty()) return;
  if (image.u == nullptr || image.u->refcount != 1) image = image.clone();
}

// The identity check of a flat field against the parent's capture; the
// reasons that forbid it, in the order found.
std::vector<std::string> FlatFieldBlockingReasons(const FlatFieldCalibration& calibration,
                                                  const RawOriginalProgram& program,
                                                  const RawDecodeContext* context) {
  InputAssetIdentity asset;
  asset.valid = ValidateFlatFieldCalibration(calibration);
  asset.cameraMake = calibration.cameraMake;
  asset.cameraModel = calibration.cameraModel;
  asset.sensorFamily = calibration.sensorFamily;
  asset.rawPipelineFamily = calibration.rawPipelineFamily;
  asset.primaryInputIdentity = calibration.primaryInputSha256;
  asset.visibleWidth = calibration.visibleWidth;
  asset.visibleHeight = calibration.visibleHeight;
  asset.originX = calibration.activeAreaOriginX;
  asset.originY = calibration.activeAreaOriginY;
  asset.lens = calibration.lens;
  asset.focalLength = calibration.focalLength;
  asset.aperture = calibration.aperture;
  asset.iso = calibration.iso;
  asset.exposureTime = calibration.exposureTime;
  asset.captureTimestamp = calibration.captureTimestamp;
  RequiredAssetIdentity required;
  if (context != nullptr) {
    required.identity = context->IdentityDigest();
    required.identityRequired = context->inputColorRecipe != nullptr ||
                                (context->sourceIntent >= kRawIntentPhotoMetadataWb &&
                                 context->sourceIntent <= kRawIntentSpectralNative);
  }
  return CheckInputAssetIdentity(asset, AssetTargetFromRawOpen(program.primaryIdentity), required).blocking;
}

bool FlatFieldCompatible(const FlatFieldCalibration& calibration, const RawOriginalProgram& program,
                         const RawDecodeContext* context) {
  return program.reducedFollowsCamera && FlatFieldBlockingReasons(calibration, program, context).empty();
}

// "" when compatible, else the reason after "flat_field_incompatible:".
std::string FlatFieldIncompatibility(const FlatFieldCalibration& calibration, const RawOriginalProgram& program,
                                     const RawDecodeContext* context) {
  const std::vector<std::string> reasons = FlatFieldBlockingReasons(calibration, program, context);
  if (!reasons.empty()) return reasons.front();
  if (!program.reducedFollowsCamera) return input_reason::kUnsupportedPreparedLayout;
  return {};
}

bool ApplyFlatField(cv::Mat& image, const FlatFieldCalibration& calibration, const RawOriginalProgram& program,
                    InputDecodeReport* report, std::string* error) {
  const CalibrationCorrector corrector(calibration);
  const auto& t = program.flatFieldTransform;
  return ApplyFlatFieldWithReplayRecord(image, &corrector, report, error, nullptr, 0, t[0], t[1], t[2], t[3]);
}

// Conditions shared by the default-intent camera-stage replay and the
// metering of a stage parent.
bool IsStageReplayParent(const RawOriginalProgram& program, const RawDecodeContext* context) {
  return context != nullptr && context->sourceIntent == kRawIntentDefault &&
         (context->cameraColorSpace == kCameraColorSpaceCamera ||
          context->cameraColorSpace == kCameraColorSpaceCameraGains) &&
         !HasRawRole(context) && !program.iccRawParent && !program.iccEncodedRgbParent &&
         program.sourceIntent == kRawIntentDefault && program.sourceLayout == kMosaicLayout &&
         program.stages.size() == 1 && DomainsMatch(program, *context);
}

DecodedInputImage ReplayThroughInputIcc(DecodedInputImage* prepared, const RawOriginalProgram& program,
                                        const FlatFieldCalibration* calibration, InputDecodeReport* report,
                                        std::string* error, const RawDecodeContext* context) {
  InputIccReplayRequest request;
  if (!CheckInputIccReplay(*prepared, program, context, &request, error)) return DecodedInputImage{};
  if (calibration != nullptr) {
    if (!IsRawKind(program)) return Refuse(error, input_reason::kInputIccEncodedParentInvalid);
    const std::string incompatible = FlatFieldIncompatibility(*calibration, program, context);
    if (!incompatible.empty()) return Refuse(error, input_reason::kFlatFieldIncompatiblePrefix + incompatible);
    cv::Mat copy = prepared->image.clone();
    if (!ApplyFlatField(copy, *calibration, program, report, error)) return DecodedInputImage{};
    prepared->image = copy;
  }
  cv::Mat out;
  if (!ApplyInputIccReplay(prepared->image, request, *context, kInputIccDestinationWorking, &out, report, error)) {
    return DecodedInputImage{};
  }
  return DecodedInputImage{out, 1, prepared->sourceLayout};
}

}  // namespace

DecodedInputImage CheckPreparedInputReplay(DecodedInputImage* prepared, const RawOriginalProgram& program,
                                           const std::shared_ptr<const FlatFieldCalibration>* flatField,
                                           InputDecodeReport* report, std::string* error,
                                           const RawDecodeContext* context) {
  if (error != nullptr) error->clear();
  if (report != nullptr) report->contextText = context != nullptr ? context->inputColorRecipeKey
                                                                  : program.inputColorRecipeKey;
  if (prepared == nullptr || prepared->image.empty()) return Refuse(error, input_reason::kPreparedInputEmpty);
  if (program.sourceLayout != 0) prepared->sourceLayout = program.sourceLayout;
  const FlatFieldCalibration* calibration = CalibrationOf(flatField);

  if (program.sourceIntent == kRawIntentSpectralNative) {
    if (context == nullptr || context->sourceIntent != kRawIntentSpectralNative ||
        !ValidateRawDecodeContext(*context) || !DomainsMatch(program, *context) || prepared->colorState != 0 ||
        !program.stages.empty()) {
      return Refuse(error, input_reason::kSpectralNativeParentMismatch);
    }
    if (calibration != nullptr) {
      if (!FlatFieldCompatible(*calibration, program, context)) {
        return Refuse(error, input_reason::kSpectralFlatFieldIncompatible);
      }
      cv::Mat copy = prepared->image.clone();
      if (!ApplyFlatField(copy, *calibration, program, report, error)) return DecodedInputImage{};
      prepared->image = copy;
    }
    return *prepared;
  }

  if (program.sourceIntent == kRawIntentPhotoMetadataWb || program.sourceIntent == kRawIntentPhotoTrichromeDeviceRgb) {
    if (context == nullptr || (context->sourceIntent != kRawIntentPhotoMetadataWb &&
                               context->sourceIntent != kRawIntentPhotoTrichromeDeviceRgb)) {
      return Refuse(error, input_reason::kRawPhotoReplayContextRequired);
    }
    if (!ValidateRawDecodeContext(*context, error)) return DecodedInputImage{};
    if (!DomainsMatch(program, *context) || prepared->colorState != 0) {
      return Refuse(error, input_reason::kRawPhotoReplayParentMismatch);
    }
    if (HasRawRole(context)) return ReplayThroughInputIcc(prepared, program, calibration, report, error, context);
    if (!program.metadataWhiteBalanceAvailable) return Refuse(error, input_reason::kRawPhotoReplayMetadataUnavailable);
    if (program.stages.size() != 1) return Refuse(error, input_reason::kRawPhotoCameraMatrixUnavailable);
    if (calibration != nullptr && !FlatFieldCompatible(*calibration, program, context)) {
      return Refuse(error, "flat_field_incompatible:raw_photo_parent");
    }
    cv::Mat copy = prepared->image.clone();
    if (calibration != nullptr && !ApplyFlatField(copy, *calibration, program, report, error)) {
      return DecodedInputImage{};
    }
    ApplyRawOriginalStage(copy, program.stages.front());
    prepared->image = copy;
    prepared->colorState = 1;
    return *prepared;
  }

  if (program.iccRawParent || program.iccEncodedRgbParent) {
    return ReplayThroughInputIcc(prepared, program, calibration, report, error, context);
  }

  // Default intent: corrected and developed in place, on pixels of our own.
  if (calibration != nullptr) {
    const std::string incompatible = FlatFieldIncompatibility(*calibration, program, context);
    if (!incompatible.empty()) return Refuse(error, input_reason::kFlatFieldIncompatiblePrefix + incompatible);
    TakeExclusivePixels(prepared->image);
    if (!ApplyFlatField(prepared->image, *calibration, program, report, error)) return DecodedInputImage{};
  }
  if (IsStageReplayParent(program, context)) {
    const bool withMatrix = context->cameraColorSpace == kCameraColorSpaceCamera;
    RawOriginalStage stage = program.stages.front();
    stage.applyMatrix = stage.applyMatrix && withMatrix;
    TakeExclusivePixels(prepared->image);
    ApplyRawOriginalStage(prepared->image, stage);
    if (withMatrix) prepared->colorState = 1;
  } else if (!program.stages.empty()) {
    TakeExclusivePixels(prepared->image);
    for (const RawOriginalStage& stage : program.stages) ApplyRawOriginalStage(prepared->image, stage);
  }
  return *prepared;
}

bool CheckInputIccReplay(const DecodedInputImage& prepared, const RawOriginalProgram& program,
                         const RawDecodeContext* context, InputIccReplayRequest* request, std::string* error) {
  if (error != nullptr) error->clear();
  if (context == nullptr || context->inputColorRecipe == nullptr) {
    return RefuseCheck(error, input_reason::kInputIccReplayContextRequired);
  }
  const bool rawKind = IsRawKind(program);
  if (program.iccEncodedRgbParent == rawKind) return RefuseCheck(error, input_reason::kInputIccReplaySourceKind);
  if (!ValidateRawDecodeContext(*context, error)) return false;
  std::string expectedKey;
  if (rawKind) {
    if (!HasRawIccBinding(*context)) return RefuseCheck(error, input_reason::kInputIccReplayContextRequired);
    if (prepared.colorState != 0) return RefuseCheck(error, input_reason::kInputIccReplayParentDomain);
    expectedKey = context->primaryDomainKey;
  } else {
    if (!HasRgbIccBinding(*context)) return RefuseCheck(error, input_reason::kInputIccReplayContextRequired);
    if (prepared.colorState != 4) return RefuseCheck(error, input_reason::kInputIccReplayParentDomain);
    expectedKey = BuildEncodedRgbParentKey(*context);
  }
  if (program.primaryDomainKey != expectedKey) return RefuseCheck(error, input_reason::kInputIccReplayPrimaryMismatch);
  if (program.sourceIntent != kRawIntentPhotoMetadataWb && program.sourceIntent != kRawIntentPhotoTrichromeDeviceRgb &&
      !program.stages.empty()) {
    return RefuseCheck(error, input_reason::kInputIccReplayBuiltinStage);
  }
  if (rawKind && program.whiteBalanceApplied) return RefuseCheck(error, input_reason::kInputIccRawWbAlreadyApplied);
  InputIccReplayRequest local;
  InputIccReplayRequest& out = request != nullptr ? *request : local;
  out.role = rawKind ? 0u : 1u;
  if (!rawKind) return true;
  const RawIccBinding& binding = *context->inputColorRecipe->recipe().raw;
  if ((!binding.cameraMake.empty() && binding.cameraMake != program.primaryIdentity.cameraMake) ||
      binding.cameraModel != program.primaryIdentity.cameraModel) {
    return RefuseCheck(error, input_reason::kInputIccCameraMismatch);
  }
  switch (binding.whiteBalance) {
    case kInputWhiteBalanceMetadata:
      if (!program.metadataWhiteBalanceAvailable) {
        return RefuseCheck(error, input_reason::kInputIccMetadataWbUnavailable);
      }
      out.gains = program.metadataWhiteBalance;
      break;
    case kInputWhiteBalanceFixed:
      out.gains = binding.fixedWb;
      break;
    default:
      out.gains = {1.0f, 1.0f, 1.0f};
      break;
  }
  return true;
}

bool ApplyInputIccReplay(const cv::Mat& image, const InputIccReplayRequest& request, const RawDecodeContext& context,
                         std::uint32_t destination, cv::Mat* out, InputDecodeReport* report, std::string* error) {
  std::uint64_t counts = 0;
  if (!ApplyInputIccTransform(context.inputColorRecipe.get(), request.role, image, out, request.gains, true, &counts,
                              error, destination)) {
    return false;
  }
  if (report != nullptr) {
    report->contextText = context.inputColorRecipeKey;
    report->iccCounters[0] += InputIccGpuTiles(counts);
    report->iccCounters[1] += InputIccCpuTiles(counts);
  }
  return true;
}

DecodedInputImage MeterNativeFlatField(DecodedInputImage* prepared, const RawOriginalProgram& program,
                                       const std::shared_ptr<const FlatFieldCalibration>* flatField,
                                       InputDecodeReport* report, std::string* error,
                                       const RawDecodeContext* context) {
  if (error != nullptr) error->clear();
  const bool iccEligible = context != nullptr && context->sourceIntent == kRawIntentDefault && HasRawRole(context) &&
                           program.iccRawParent && DomainsMatch(program, *context) && program.stages.empty();
  const bool stageEligible = IsStageReplayParent(program, context);
  if (prepared == nullptr || prepared->image.empty() || prepared->image.type() != CV_32FC3 ||
      program.sourceLayout != kMosaicLayout || !(iccEligible || stageEligible)) {
    return Refuse(error, input_reason::kNativeMeterParentUnavailable);
  }
  const FlatFieldCalibration* calibration = CalibrationOf(flatField);
  if (calibration != nullptr) {
    if (!FlatFieldCompatible(*calibration, program, context)) {
      return Refuse(error, input_reason::kNativeMeterFlatFieldIncompatible);
    }
    TakeExclusivePixels(prepared->image);
    if (!ApplyFlatField(prepared->image, *calibration, program, report, error)) return DecodedInputImage{};
  }
  if (stageEligible) {
    RawOriginalStage gainsOnly = program.stages.front();
    gainsOnly.applyMatrix = false;
    TakeExclusivePixels(prepared->image);
    ApplyRawOriginalStage(prepared->image, gainsOnly);
  }
  prepared->colorState = 0;
  return *prepared;
}

}  // namespace vell

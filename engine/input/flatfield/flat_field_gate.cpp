#include "engine/input/flatfield/flat_field_gate.h"

#include <libraw/libraw.h>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {

InputAssetIdentity FlatFieldAssetIdentity(const FlatFieldCalibration& calibration) {
  InputAssetIdentity identity;
  identity.valid = ValidateFlatFieldCalibration(calibration);
  identity.cameraMake = calibration.cameraMake;
  identity.cameraModel = calibration.cameraModel;
  identity.sensorFamily = calibration.sensorFamily;
  identity.rawPipelineFamily = calibration.rawPipelineFamily;
  identity.primaryInputIdentity = calibration.primaryInputSha256;
  identity.visibleWidth = calibration.visibleWidth;
  identity.visibleHeight = calibration.visibleHeight;
  identity.originX = calibration.activeAreaOriginX;
  identity.originY = calibration.activeAreaOriginY;
  identity.lens = calibration.lens;
  identity.focalLength = calibration.focalLength;
  identity.aperture = calibration.aperture;
  identity.iso = calibration.iso;
  identity.exposureTime = calibration.exposureTime;
  identity.captureTimestamp = calibration.captureTimestamp;
  return identity;
}

bool CheckFlatFieldCompatibility(const InputAssetIdentity* flatField, LibRaw& raw, const std::string& path,
                                 std::string* reason, const RawDecodeContext* context) {
  if (flatField == nullptr) return true;
  const AssetTargetDescription target = AssetTargetFromRawOpen(DescribeOpenedRaw(raw, path));
  RequiredAssetIdentity required;
  if (context != nullptr) {
    required.identity = context->IdentityDigest();
    required.identityRequired = context->inputColorRecipe != nullptr ||
                                context->sourceIntent == kRawIntentPhotoMetadataWb ||
                                context->sourceIntent == kRawIntentPhotoTrichromeDeviceRgb ||
                                context->sourceIntent == kRawIntentSpectralNative;
  }
  const AssetIdentityCheck check = CheckInputAssetIdentity(*flatField, target, required);
  if (check.Applicable()) return true;
  if (reason != nullptr) *reason = input_reason::kFlatFieldIncompatiblePrefix + check.blocking.front();
  return false;
}

}  // namespace vell

#include "engine/input/identity/input_asset_identity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string TrimLower(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  std::string out = text.substr(begin, end - begin);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void Add(std::vector<std::string>& list, const char* code) {
  if (std::find(list.begin(), list.end(), code) == list.end()) list.emplace_back(code);
}

constexpr std::int64_t kCaptureDistanceSeconds = 15552000;  // 180 days

}  // namespace

AssetTargetDescription AssetTargetFromRawOpen(const RawOpenResult& d) {
  AssetTargetDescription t;
  t.metadataAvailable = d.ok;
  t.cameraMake = d.cameraMake;
  t.cameraModel = d.cameraModel;
  t.lens = d.lensName;
  t.sensorFamily = d.cfaKind;
  t.rawPipelineFamily = d.mosaicFamily;
  if (d.width) t.visibleWidth = *d.width;
  if (d.height) t.visibleHeight = *d.height;
  if (d.leftMargin) t.originX = *d.leftMargin;
  if (d.topMargin) t.originY = *d.topMargin;
  if (d.shutter && *d.shutter > 0) t.exposureTime = *d.shutter;
  if (d.iso && *d.iso > 0) t.iso = *d.iso;
  if (d.aperture && *d.aperture > 0) t.aperture = *d.aperture;
  if (d.focalLength && *d.focalLength > 0) t.focalLength = *d.focalLength;
  if (d.captureTime) t.captureTimestamp = *d.captureTime;
  return t;
}

AssetIdentityCheck CheckInputAssetIdentity(const InputAssetIdentity& asset, const AssetTargetDescription& target,
                                           const RequiredAssetIdentity& required) {
  AssetIdentityCheck check;
  auto& blocking = check.blocking;
  if (!asset.valid) {
    Add(blocking, input_reason::kAssetInvalid);
    return check;
  }
  if (!asset.primaryInputIdentity.empty()) {
    if (asset.primaryInputIdentity != required.identity) Add(blocking, input_reason::kPrimaryInputIdentityMismatch);
  } else if (required.identityRequired) {
    Add(blocking, input_reason::kPrimaryInputIdentityMissing);
  }
  if (!target.metadataAvailable) {
    Add(blocking, input_reason::kTargetMetadataUnavailable);
    return check;
  }
  if (asset.sensorFamily != "bayer") Add(blocking, input_reason::kUnsupportedAssetSensorFamily);
  if (target.sensorFamily != "bayer") Add(blocking, input_reason::kUnsupportedTargetSensorFamily);
  if (TrimLower(asset.cameraMake) != TrimLower(target.cameraMake)) Add(blocking, input_reason::kCameraMakeMismatch);
  if (TrimLower(asset.cameraModel) != TrimLower(target.cameraModel)) Add(blocking, input_reason::kCameraModelMismatch);
  if (asset.rawPipelineFamily != target.rawPipelineFamily) Add(blocking, input_reason::kRawPipelineFamilyMismatch);
  if (target.visibleWidth && target.visibleHeight && target.originX && target.originY) {
    if (asset.visibleWidth != *target.visibleWidth || asset.visibleHeight != *target.visibleHeight) {
      Add(blocking, input_reason::kVisibleGeometryMismatch);
    }
    if (asset.originX != *target.originX || asset.originY != *target.originY) {
      Add(blocking, input_reason::kActiveAreaOriginMismatch);
    }
  } else {
    Add(blocking, input_reason::kTargetGeometryUnavailable);
  }

  auto& advisory = check.advisory;
  const std::string assetLens = TrimLower(asset.lens);
  const std::string targetLens = TrimLower(target.lens);
  if (!assetLens.empty() && !targetLens.empty() && assetLens != targetLens) Add(advisory, input_reason::kLensMismatch);
  auto differs = [](float a, const std::optional<double>& t, double relative, double floor) {
    if (!(a > 0.0f) || !t || !(*t > 0.0)) return false;
    return std::fabs(a - *t) > std::max(relative * a, floor);
  };
  if (differs(asset.focalLength, target.focalLength, 0.02, 0.5)) Add(advisory, input_reason::kFocalLengthMismatch);
  if (differs(asset.aperture, target.aperture, 0.02, 0.15)) Add(advisory, input_reason::kApertureMismatch);
  if (differs(asset.iso, target.iso, 0.1, 10.0)) Add(advisory, input_reason::kIsoMismatch);
  if (asset.exposureTime > 0.0f && target.exposureTime && *target.exposureTime > 0.0) {
    const double ratio = std::max(asset.exposureTime / *target.exposureTime, *target.exposureTime / asset.exposureTime);
    if (ratio > 4.0) Add(advisory, input_reason::kExposureMismatch);
  }
  if (asset.captureTimestamp > 0 && target.captureTimestamp) {
    const long double distance = std::fabs(static_cast<long double>(asset.captureTimestamp) -
                                           static_cast<long double>(*target.captureTimestamp));
    if (distance > kCaptureDistanceSeconds) Add(advisory, input_reason::kCaptureTimeDistance);
  }
  return check;
}

}  // namespace vell

// Checks a calibration asset (a flat-field reference and the like) against
// the capture it is about to be applied to: reasons that forbid applying it
// ("blocking") and differences worth a warning ("advisory").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vell {

struct RawOpenResult;

// What an asset records about the capture it was made from; 0 or empty
// means unknown. `valid` is the asset's own validation result.
struct InputAssetIdentity {
  bool valid = false;
  std::string cameraMake;
  std::string cameraModel;
  std::string sensorFamily;       // "bayer", "xtrans", "non_mosaic", "mono"
  std::string rawPipelineFamily;  // "standard_bayer", ...
  std::string primaryInputIdentity;
  std::uint32_t visibleWidth = 0;
  std::uint32_t visibleHeight = 0;
  std::uint32_t originX = 0;
  std::uint32_t originY = 0;
  std::string lens;
  float focalLength = 0.0f;
  float aperture = 0.0f;
  float iso = 0.0f;
  float exposureTime = 0.0f;
  std::int64_t captureTimestamp = 0;
};

// The capture an asset is checked against.
struct AssetTargetDescription {
  bool metadataAvailable = false;
  std::string cameraMake;
  std::string cameraModel;
  std::string lens;
  std::string sensorFamily;
  std::string rawPipelineFamily;
  std::optional<std::int64_t> visibleWidth;
  std::optional<std::int64_t> visibleHeight;
  std::optional<std::int64_t> originX;
  std::optional<std::int64_t> originY;
  std::optional<double> exposureTime;
  std::optional<double> iso;
  std::optional<double> aperture;
  std::optional<double> focalLength;
  std::optional<std::int64_t> captureTimestamp;
};

struct RequiredAssetIdentity {
  std::string identity;  // the target's primary input identity
  bool identityRequired = false;
};

struct AssetIdentityCheck {
  std::vector<std::string> blocking;  // each code once, in the order found
  std::vector<std::string> advisory;
  bool Applicable() const { return blocking.empty(); }
};

// The target described by an opened RAW (the probe's description).
AssetTargetDescription AssetTargetFromRawOpen(const RawOpenResult& described);

AssetIdentityCheck CheckInputAssetIdentity(const InputAssetIdentity& asset, const AssetTargetDescription& target,
                                           const RequiredAssetIdentity& required);

}  // namespace vell

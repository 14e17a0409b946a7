// A trichrome capture group: the separate exposures (red, green, blue and
// optionally near infrared) that together form one logical frame of the
// roll, with the state of the full and preview images composed from them.
// Plain data; this file gives its defaults and its JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/records/source_file_probe.h"

class QJsonObject;

namespace vell {

struct TrichromeAlignmentShift {
  std::string role;  // "red", "green", "blue", "nir"; "primary" where no channel applies
  double dx = 0.0;
  double dy = 0.0;

  bool operator==(const TrichromeAlignmentShift&) const = default;
};

struct TrichromeCaptureSource {
  std::string role;
  std::string path;
  SourceFileProbe fileProbe;
  std::string sourceSha256;        // optional
  std::string sourceFileIdentity;  // optional

  bool operator==(const TrichromeCaptureSource&) const = default;
};

struct TrichromeCaptureGroup {
  std::string mode = "trichrome_rgb";  // or "trichrome_rgb_nir"
  std::string sensorType = "mono";     // or "bayer"
  std::string strictOrder = "RGB";     // or "RGBNIR"
  std::string exposurePolicy = "camera_exposure_must_match";
  std::string validationStatus = "pending";
  std::int32_t groupIndex = 0;
  std::int32_t groupSize = 3;
  std::int32_t logicalFrameIndex = -1;  // the frame showing this group; -1 while none
  std::string artifactPath;             // relative to the bundle folder
  std::string artifactFormat = "rgb16_tiff";
  std::string artifactPixelType = "uint16_unorm";
  std::int32_t artifactWidth = 0;
  std::int32_t artifactHeight = 0;
  std::string artifactChannelOrder = "RGB";
  std::string artifactColorState = "linear_trichrome_device_rgb";
  bool artifactValid = false;
  std::string artifactDirtyReason;
  std::string artifactSig;
  std::string previewArtifactPath;
  std::int32_t previewArtifactWidth = 0;
  std::int32_t previewArtifactHeight = 0;
  std::int32_t previewMaxEdge = 0;
  bool previewArtifactValid = false;
  std::string previewArtifactDirtyReason;
  std::string previewArtifactSig;
  std::string importedPreviewSha256;  // optional
  std::int32_t composeAlgoVersion = 1;
  std::string inputPreprocessSig;  // optional
  std::string alignmentPolicy = "identity";
  bool alignmentApplied = false;
  std::vector<TrichromeAlignmentShift> alignmentShifts;
  std::vector<TrichromeCaptureSource> sources;

  bool operator==(const TrichromeCaptureGroup&) const = default;
};

// The JSON object of one group. Never fails.
QJsonObject WriteTrichromeCaptureGroup(const TrichromeCaptureGroup& group);

// Reads one element of the `groups` array. Never fails: every missing or
// wrongly typed value takes the reader's default, which for the artifact
// format and pixel type is the float NumPy form older files used.
TrichromeCaptureGroup ReadTrichromeCaptureGroup(const QJsonObject& object);

}  // namespace vell

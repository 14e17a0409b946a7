// The roll cache manifest, cache/manifest.json: what the cached calibration
// and thumbnails beside it were made from (versions, colour matrix, analysis
// size, mask removal settings, roll response algorithm, residency choices)
// and, per frame, its calibration signature, thumbnail names and keys and
// automatic gate. The reader checks no versions; callers compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "project/records/auto_gate_record.h"

namespace vell {

struct RollCacheManifestFrame {
  std::int32_t index = -1;
  std::string calibSig;
  std::string thumbKey;
  std::string thumbFile;
  std::string viewerThumbKey;
  std::string viewerThumbFile;
  AutoGateRecord autoGate;  // stored only when its inputIdentity is not empty

  friend bool operator==(const RollCacheManifestFrame&, const RollCacheManifestFrame&) = default;
};

struct RollCacheManifest {
  RollCacheManifest();

  std::int32_t cacheFormatVersion = 1;
  std::int32_t calibAlgoVersion = 0;  // the current calibration algorithm version
  std::int32_t displayCacheVersion = 10;
  std::string ccmRef;
  std::string timing;
  std::int32_t analysisLongEdge = 0;
  std::string demaskMethod;
  std::string rollResponseAlgorithm = "v5";
  bool demaskActive = false;
  std::string demaskScope = "whole_roll";
  std::vector<std::int32_t> demaskSourceFrames;
  std::int32_t demaskProfileRev = 0;
  bool rollResident = true;
  bool perFrameResident = true;
  std::int32_t perFrameMappingVersion = 0;  // stored only when above 0
  std::vector<RollCacheManifestFrame> frames;

  friend bool operator==(const RollCacheManifest&, const RollCacheManifest&) = default;
};

// Indented JSON with the keys in ascending order.
std::string SerializeRollCacheManifest(const RollCacheManifest& manifest);

// Writes cache/manifest.json of the roll cache folder (waiting admission).
bool WriteRollCacheManifest(const std::filesystem::path& roll_cache, const RollCacheManifest& manifest,
                            std::string* error = nullptr);

// Reads `json_text` when given, else cache/manifest.json (at most 64 MiB;
// a larger file is refused unread). On failure `manifest` is unchanged.
// Texts: "open manifest failed: qt_error=<code>: <message>", "manifest parse
// failed: <message>".
bool ReadRollCacheManifest(const std::filesystem::path& roll_cache, RollCacheManifest* manifest,
                           std::string* error = nullptr, const std::string* json_text = nullptr);

}  // namespace vell

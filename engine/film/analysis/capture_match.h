// Capture match: one capture of the roll chosen by the user is decoded and
// its clean film base, or the light seen through its openings, measured;
// per-channel gains then bring the measured colour to the mode's target
// colour (red and blue relative to green).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/flatfield/flat_field_binding.h"

namespace vell {

struct RawDecodeContext;

// Indices the user picks from: 0 none, 1 light to the film base's neutral
// target, 2 clean film base to its target, 3 light to white.
inline constexpr int kCaptureMatchNone = 0;
inline constexpr int kCaptureMatchLightEqual = 1;
inline constexpr int kCaptureMatchBaseEqual = 2;
inline constexpr int kCaptureMatchWhite = 3;

// The longest side the measurement works at.
inline constexpr int kCaptureMatchLongEdge = 1024;

struct CaptureMatchResult {
  bool ok = false;
  std::string reason;
  std::string mode;  // "none", "nb_light_equal", "nb_base_equal" or "wb"
  std::array<double, 3> observed{0.0, 0.0, 0.0};
  std::array<double, 3> target{0.0, 0.0, 0.0};
  std::array<double, 3> gain{1.0, 1.0, 1.0};
  double coverage = 0.0;
};

// The options DecodeInputImage takes for a plain full decode.
struct CaptureDecodeOptions {
  const RawDecodeContext* context = nullptr;  // may be null
  std::optional<std::int32_t> colorSpaceOverride;
};

// The label shown for an index ("None", "NB Light Equal", "NB Base Equal",
// "WB White"); empty for another index.
const char* CaptureMatchLabel(int index);

// Never throws; a failure leaves ok false and the gains 1. Another index
// than 0 to 3 measures the light with mode "none" and a zero target, and
// so ends with "invalid RGB sample".
CaptureMatchResult DetectFilmBase(const std::filesystem::path& path, int index, const CcmMatrix& ccm,
                                  const CaptureDecodeOptions& options, const FlatFieldBinding& binding);

// The decoded image at the size the measurement works at: scaled by area
// to kCaptureMatchLongEdge pixels along its longer side when longer, else a
// copy.
cv::Mat CaptureMatchWorkingImage(const cv::Mat& decoded);

}  // namespace vell

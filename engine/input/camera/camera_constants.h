// Per-camera constants read from the user's camera-constants JSON file:
// black and white levels (per ISO), white cap, aperture white scaling,
// colour matrix, masked areas and raw crop. The reader is a tolerant text
// scanner: keys are found by substring search, numbers by scanning.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vell {

// Levels per CFA channel R, G, B, G2.
struct CameraLevelSet {
  bool present = false;
  bool offsetEncoded = false;  // black only: the file wrote 65535 + level
  std::array<float, 4> values{};
};

struct CameraConstants {
  bool matched = false;
  CameraLevelSet black;
  CameraLevelSet white;
  bool hasColorMatrix = false;
  std::array<float, 9> colorMatrix{};  // row-major 3 x 3
  bool hasMaskedBlack = false;         // set by the Bayer decoder
  std::array<float, 4> maskedBlack{};
  bool hasRawCrop = false;
  bool rawCropApplied = false;          // set by the decoder
  std::array<std::int32_t, 4> rawCrop{};  // left, top, width, height
  float whiteMax = 0.0f;                  // 0 = no cap
  std::vector<std::pair<float, float>> apertureScaling;  // (aperture, scale), ascending
  std::vector<std::array<std::int32_t, 4>> maskedAreas;  // top, left, bottom, right
};

// Largest camera-constants file read; a larger file counts as unreadable.
inline constexpr std::uint64_t kCameraConstantsFileLimit = 16ull * 1024 * 1024;

// Constants of `cameraId` ("<make> <model>") from the file at `path` (empty:
// no file). Never fails: every problem yields fewer or no members.
CameraConstants ReadCameraConstants(const std::string& path, const std::string& cameraId, unsigned rawWidth,
                                    unsigned rawHeight, float iso, float aperture);

// Same, over text already in memory (comments not yet stripped).
CameraConstants ParseCameraConstantsText(std::string_view text, const std::string& cameraId, unsigned rawWidth,
                                         unsigned rawHeight, float iso, float aperture);

// The text with // and /* */ comments removed outside strings.
std::string StripJsonComments(std::string_view text);

// Value text of the first occurrence of "key" anywhere in `text`: a string
// with its quotes, a balanced object or array, or the raw text up to the next
// ',' or '}'. Nothing when the key is missing or the value does not close.
std::optional<std::string_view> FindJsonValueText(std::string_view text, std::string_view key);

// Every number in the text, in order; anything that does not convert is
// skipped one character at a time. Independent of the process locale.
std::vector<float> ParseNumberList(std::string_view text);

// Black or white level set of `ranges` for the shot's ISO.
std::optional<CameraLevelSet> ParseIsoLevels(std::string_view rangesText, std::string_view key, float iso);

// Groups of four numbers (at most two) as rectangles; all-zero groups dropped.
std::vector<std::array<std::int32_t, 4>> ToMaskedAreas(const std::vector<float>& numbers);

}  // namespace vell

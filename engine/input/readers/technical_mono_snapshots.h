// Technical monochrome inputs read from files or from memory snapshots:
// flat-field matching, reduced decodes, memory estimates for admission, and
// composed trichrome TIFFs held in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "foundation/threads/cancel_token.h"
#include "engine/input/readers/technical_mono_tiff.h"
#include "engine/input/readers/trichrome_tiff_reader.h"

namespace vell {

struct FlatFieldCalibration;
struct RawOpenResult;

// Trailing then leading white space removed, every byte lower-cased.
std::string NormalizeIdentityText(const std::string& text);

// The interpretation identity of a technical mono DNG (SHA-256 hex of
// "technical_mono_dng:linear_unsigned_code:zero_black:v1:<bits>"): empty
// unless the DNG has no black level and qualifies for the technical mono
// decoder. `description` is the opened file's description.
std::string BuildTechnicalMonoDngIdentity(const std::string& path, const RawOpenResult& description);

// True when `calibration` was made for this technical mono DNG: "mono"
// sensor, "technical_mono_dng" pipeline, the DNG's identity, camera, visible
// size and active-area origin.
bool FlatFieldMatchesTechnicalMonoDng(const std::string& path, const RawOpenResult& description,
                                      const FlatFieldCalibration& calibration);

// True when the file is a qualified technical mono TIFF that `calibration`
// was made for.
bool OpenTiffReadOnly(const std::string& path, const FlatFieldCalibration& calibration);

// Refused (empty) for no data, targetEdge outside 2..4096, a clip window
// fraction that is not a finite value in (0, 0.75], or a cancelled call.
ReducedMonoTiff DecodeTechnicalMonoSnapshot(const std::uint8_t* data, std::size_t size, int targetEdge,
                                            const CancelToken& cancelled, double clipWindowFraction);

TrichromeTiffImage ReadTechnicalInputSnapshotTiff(const std::uint8_t* data, std::size_t size, bool* isTrichrome);
TrichromeTiffImage ReadTrichromeTiffFile(const std::string& path, bool* isTrichrome);

struct TechnicalMonoEstimate {
  std::uint64_t bytes = 0;
  bool ok = false;
};
TechnicalMonoEstimate EstimateTechnicalMonoTiffBytes(const std::string& path);

struct TechnicalMonoDecode {
  cv::Mat image;
  std::uint64_t word = 0;
};
// Decodes with the matching flat field applied; empty when the file does
// not qualify, the calibration does not match or validate, or the estimate
// exceeds a non-zero budget.
TechnicalMonoDecode DecodeTechnicalMonoTiffFile(const std::string& path, const FlatFieldCalibration& calibration,
                                                int targetEdge, const CancelToken& cancelled,
                                                std::uint64_t budgetBytes);

struct TechnicalMonoTripleEstimate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  bool ok = false;
};
// The three captures must qualify and share one size; the sum of their
// estimates plus a fixed 64 MiB.
TechnicalMonoTripleEstimate EstimateTechnicalMonoTripleBytes(const std::array<std::string, 3>& paths);

}  // namespace vell

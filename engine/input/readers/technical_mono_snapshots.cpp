#include "engine/input/readers/technical_mono_snapshots.h"

#include <cctype>
#include <cmath>
#include <limits>

#include <tiffio.h>

#include "engine/input/raw/dng_qualification.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_records.h"
#include "foundation/hashing/sha256.h"
#include "engine/input/readers/memory_tiff_client.h"
#include "engine/input/readers/tiff_handle.h"

namespace vell {

namespace {

constexpr std::uint64_t kTripleAllowance = 67108864;
constexpr std::size_t kSnapshotLimit = 16 * 1024 * 1024;

// A technical mono TIFF opened from a file; closed with the object.
struct OpenedMono {
  explicit OpenedMono(const std::string& path) : tif(OpenTiffFile(path, WholeFileSettings())) {
    layout.tiff = tif.get();
  }
  static TiffOpenSettings WholeFileSettings() {
    TiffOpenSettings settings;
    settings.mode = "rC";
    settings.maxSingleAllocation = 0;
    return settings;
  }
  bool Qualifies() { return tif && ReadTechnicalMonoTiffLayout(&layout) == 0; }
  TiffHandle tif;
  TechnicalMonoTiffLayout layout;
};

TiffHandle OpenSnapshot(MemoryTiffSource* source, const char* mode) {
  TiffOpenSettings settings;
  settings.mode = mode;
  settings.maxSingleAllocation = kSnapshotLimit;
  settings.memoryName = "technical-input-snapshot";
  return OpenTiffMemory(*source, settings);
}

}  // namespace

std::string NormalizeIdentityText(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t begin = 0;
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  std::string out = text.substr(begin, end - begin);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool OpenTiffReadOnly(const std::string& path, const FlatFieldCalibration& calibration) {
  OpenedMono mono(path);
  return mono.Qualifies() && FlatFieldMatchesTechnicalMonoTiff(mono.layout, calibration);
}

ReducedMonoTiff DecodeTechnicalMonoSnapshot(const std::uint8_t* data, std::size_t size, int targetEdge,
                                            const CancelToken& cancelled, double clipWindowFraction) {
  if (!data || size == 0 || targetEdge < 2 || targetEdge > 4096 || !std::isfinite(clipWindowFraction) ||
      !(clipWindowFraction > 0.0) || clipWindowFraction > 0.75 || cancelled.Cancelled()) {
    return {};
  }
  MemoryTiffSource source{data, size, 0};
  TiffHandle tif = OpenSnapshot(&source, "rmC");
  if (!tif) return {};
  TechnicalMonoTiffLayout layout;
  layout.tiff = tif.get();
  ReducedMonoTiff result;
  if (ReadTechnicalMonoTiffLayout(&layout) == 0) {
    result = DecodeTechnicalMonoTiff(&layout, targetEdge, nullptr, cancelled, clipWindowFraction);
  }
  return result;
}

std::string BuildTechnicalMonoDngIdentity(const std::string& path, const RawOpenResult& description) {
  if (description.dngHasBlack) return {};
  if (QualifyDngForTechnicalDecoder(path, description, kDngQualifyTechnicalMono).code != kDngQualifiedTechnicalMono) {
    return {};
  }
  return Sha256Hex(BuildTechnicalMonoDngIdentityText(description.bitsPerSample.value_or(0)));
}

bool FlatFieldMatchesTechnicalMonoDng(const std::string& path, const RawOpenResult& description,
                                      const FlatFieldCalibration& calibration) {
  const std::string identity = BuildTechnicalMonoDngIdentity(path, description);
  if (identity.empty()) return false;
  // Optional members compare by their values (0 when absent).
  const auto value = [](const std::optional<std::int32_t>& v) -> std::int64_t { return v.value_or(0); };
  return calibration.sensorFamily == "mono" && calibration.rawPipelineFamily == "technical_mono_dng" &&
         calibration.primaryInputSha256 == identity && calibration.cameraMake == description.cameraMake &&
         calibration.cameraModel == description.cameraModel &&
         static_cast<std::int64_t>(calibration.visibleWidth) == value(description.width) &&
         static_cast<std::int64_t>(calibration.visibleHeight) == value(description.height) &&
         static_cast<std::int64_t>(calibration.activeAreaOriginX) == value(description.leftMargin) &&
         static_cast<std::int64_t>(calibration.activeAreaOriginY) == value(description.topMargin);
}

TrichromeTiffImage ReadTechnicalInputSnapshotTiff(const std::uint8_t* data, std::size_t size, bool* isTrichrome) {
  if (isTrichrome) *isTrichrome = false;
  if (!data || size == 0) return {};
  MemoryTiffSource source{data, size, 0};
  return ReadTrichromeTiff(OpenSnapshot(&source, "rmc"), isTrichrome);
}

TrichromeTiffImage ReadTrichromeTiffFile(const std::string& path, bool* isTrichrome) {
  if (isTrichrome) *isTrichrome = false;
  TiffOpenSettings settings;
  settings.mode = "r";
  settings.maxSingleAllocation = 0;
  return ReadTrichromeTiff(OpenTiffFile(path, settings), isTrichrome);
}

TechnicalMonoEstimate EstimateTechnicalMonoTiffBytes(const std::string& path) {
  OpenedMono mono(path);
  TechnicalMonoEstimate estimate;
  if (mono.Qualifies() && EstimateTechnicalMonoTiffLayoutBytes(mono.layout, &estimate.bytes)) estimate.ok = true;
  else estimate.bytes = 0;
  return estimate;
}

TechnicalMonoDecode DecodeTechnicalMonoTiffFile(const std::string& path, const FlatFieldCalibration& calibration,
                                                int targetEdge, const CancelToken& cancelled,
                                                std::uint64_t budgetBytes) {
  OpenedMono mono(path);
  if (!mono.Qualifies() || !FlatFieldMatchesTechnicalMonoTiff(mono.layout, calibration) ||
      !ValidateFlatFieldCalibration(calibration, nullptr)) {
    return {};
  }
  if (budgetBytes != 0) {
    std::uint64_t estimate = 0;
    if (!EstimateTechnicalMonoTiffLayoutBytes(mono.layout, &estimate) || estimate > budgetBytes) return {};
  }
  ReducedMonoTiff reduced = DecodeTechnicalMonoTiff(&mono.layout, targetEdge, &calibration, cancelled, 0.0);
  return {reduced.image, reduced.word};
}

TechnicalMonoTripleEstimate EstimateTechnicalMonoTripleBytes(const std::array<std::string, 3>& paths) {
  TechnicalMonoTripleEstimate result;
  std::uint64_t total = kTripleAllowance;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    OpenedMono mono(paths[i]);
    std::uint64_t estimate = 0;
    if (!mono.Qualifies() || !EstimateTechnicalMonoTiffLayoutBytes(mono.layout, &estimate)) return {};
    if (i == 0) {
      result.width = mono.layout.width;
      result.height = mono.layout.height;
    } else if (mono.layout.width != result.width || mono.layout.height != result.height) {
      return {};
    }
    if (total > std::numeric_limits<std::uint64_t>::max() - estimate) return {};
    total += estimate;
  }
  result.bytes = total;
  result.ok = true;
  return result;
}

}  // namespace vell

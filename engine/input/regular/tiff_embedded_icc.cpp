#include "engine/input/readers/tiff_handle.h"
#include "engine/input/regular/tiff_embedded_icc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "engine/input/readers/memory_tiff_client.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/readers/tiff_region_reader.h"

namespace vell {

namespace {

constexpr std::uint64_t kLimit = 16ull * 1024 * 1024;

// Errors mark the metadata failed, except that libtiff reports a
// zero-length ICC tag as an error: those are classified like the warning.
int IccErrorHandler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  auto* status = static_cast<std::int32_t*>(user);
  const std::int32_t icc = ClassifyTiffIccMessage(text);
  if (status) *status = icc == kRegularIccInvalid ? kRegularIccInvalid : kRegularIccMetadataFailed;
  return 1;
}

int IccWarningHandler(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  auto* status = static_cast<std::int32_t*>(user);
  const std::int32_t icc = ClassifyTiffIccMessage(text);
  if (status && icc != 0) *status = icc;
  return 1;
}

}  // namespace

std::int32_t ClassifyTiffIccMessage(const char* text) {
  if (!text || (!std::strstr(text, "ICC") && !std::strstr(text, "34675"))) return 0;
  if (std::strstr(text, "Null count") || std::strstr(text, "Count=0")) return kRegularIccInvalid;
  return kRegularIccMetadataFailed;
}

EmbeddedIccResult ReadTiffEmbeddedIcc(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount) {
  EmbeddedIccResult result;
  const bool fromMemory = bytes != nullptr && byteCount != 0;
  if (!fromMemory && path.empty()) {
    result.status = kRegularIccMetadataFailed;
    return result;
  }
  std::int32_t handlerStatus = kRegularIccAssumedSrgb;
  TiffOpenSettings settings;
  settings.maxSingleAllocation = kLimit;
  settings.errorHandler = IccErrorHandler;
  settings.warningHandler = IccWarningHandler;
  settings.handlerData = &handlerStatus;
  MemoryTiffSource source{bytes, byteCount, 0};
  const TiffHandle owned = fromMemory ? OpenTiffMemory(source, settings) : OpenTiffFile(path, settings);
  if (!owned) {
    result.status = kRegularIccMetadataFailed;
    return result;
  }
  TIFF* tif = owned.get();
  result.flextightX5Linear = DetectFlextightX5Scan(tif);
  std::uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const char* software = nullptr;
  const bool trichrome = TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) == 1 && software &&
                         HasTrichromeSoftwareMarker(software);
  if (samples == 1 || trichrome) {
    result.status = kRegularIccNotApplicable;
    return result;
  }
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1) {
    if (count == 0 || !data) {
      result.status = kRegularIccInvalid;
    } else if (count <= kLimit) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      result.iccBytes.assign(p, p + count);
    } else {
      result.status = kRegularIccMetadataFailed;
    }
  }
  if (!IsUsableRegularIccStatus(handlerStatus)) result.status = handlerStatus;
  result.status = ClassifyRegularIcc(result.iccBytes, result.status);
  return result;
}

}  // namespace vell

// Read-only libtiff client procedures over a byte buffer held in memory, and
// the message handlers that classify libtiff's complaints about the embedded
// ICC profile tag (34675) into a regular-ICC status.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <tiffio.h>

#include "engine/input/readers/tiff_handle.h"

namespace vell {

// The client data handed to TIFFClientOpenExt. The bytes belong to the caller
// and must outlive the TIFF handle.
struct MemoryTiffSource {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
};

tmsize_t MemoryTiffRead(thandle_t source, void* buffer, tmsize_t length);
tmsize_t MemoryTiffWrite(thandle_t source, void* buffer, tmsize_t length);
toff_t MemoryTiffSeek(thandle_t source, toff_t offset, int whence);
int MemoryTiffClose(thandle_t source);
toff_t MemoryTiffSize(thandle_t source);
int MemoryTiffMap(thandle_t source, void** base, toff_t* size);
void MemoryTiffUnmap(thandle_t source, void* base, toff_t size);

// Regular-ICC status values the handlers write.
inline constexpr std::int32_t kIccTagStatusInvalid = 3;         // "regular_icc_invalid"
inline constexpr std::int32_t kIccTagStatusMetadataFailed = 5;  // "regular_icc_metadata_failed"

// libtiff message handlers; `userData` points at the caller's int32 status.
// Both return 1 so that libtiff prints nothing itself.
int IccTagErrorHandler(TIFF* tiff, void* userData, const char* module, const char* format, va_list args);
int IccTagWarningHandler(TIFF* tiff, void* userData, const char* module, const char* format, va_list args);

// Opens bytes held in memory with `settings`; `source` must outlive the
// handle.
TiffHandle OpenTiffMemory(MemoryTiffSource& source, const TiffOpenSettings& settings = {});

// Opens `source` read-only ("rmc", name "input-snapshot") with 16 MiB
// allocation limits and the ICC handlers writing into `iccStatus`. Returns
// null when libtiff refuses the data.
TiffHandle OpenMemoryTiff(MemoryTiffSource& source, std::int32_t* iccStatus);

}  // namespace vell

// One owner for a libtiff handle, and the one way this layer opens a TIFF:
// read-only, with a single-allocation limit and libtiff's messages routed to
// the caller's handlers or dropped.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

struct tiff;  // libtiff's TIFF

namespace vell {

struct MemoryTiffSource;

struct TiffCloser {
  void operator()(::tiff* handle) const noexcept;
};
using TiffHandle = std::unique_ptr<::tiff, TiffCloser>;

// libtiff's message handler with user data (TIFFErrorHandlerExtR).
using TiffMessageHandler = int (*)(::tiff*, void*, const char*, const char*, va_list);

struct TiffOpenSettings {
  const char* mode = "rmc";
  // Largest single allocation libtiff may make for this file; 0 leaves
  // libtiff's own default. This libtiff has no cumulated limit.
  std::size_t maxSingleAllocation = 16 * 1024 * 1024;
  // Null handlers drop the message, so libtiff prints nothing itself.
  TiffMessageHandler errorHandler = nullptr;
  TiffMessageHandler warningHandler = nullptr;
  void* handlerData = nullptr;
  // The name libtiff gives a buffer in its messages.
  const char* memoryName = "input-snapshot";
};

// Null when the file does not open; `reason` (optional) then says whether
// libtiff's open options could not be made or libtiff refused the file.
TiffHandle OpenTiffFile(const std::string& path, const TiffOpenSettings& settings = {},
                        std::string* reason = nullptr);
// Opens bytes held in memory; `source` must outlive the handle.
TiffHandle OpenTiffMemory(MemoryTiffSource& source, const TiffOpenSettings& settings = {});

}  // namespace vell

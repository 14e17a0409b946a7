// One owner for a libtiff handle, and the one way this layer opens a TIFF
// file (memory_tiff_client opens bytes held in memory the same way):
// read-only, with a single-allocation limit and libtiff's messages routed to
// the caller's handlers or dropped.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

struct tiff;  // libtiff's TIFF
struct TIFFOpenOptions;

namespace vell {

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

// libtiff's open options made from `settings`, freed with the object; null
// when libtiff cannot allocate them.
class TiffOpenOptionsOwner {
 public:
  explicit TiffOpenOptionsOwner(const TiffOpenSettings& settings);
  ~TiffOpenOptionsOwner();
  TiffOpenOptionsOwner(const TiffOpenOptionsOwner&) = delete;
  TiffOpenOptionsOwner& operator=(const TiffOpenOptionsOwner&) = delete;
  ::TIFFOpenOptions* get() const { return options_; }

 private:
  ::TIFFOpenOptions* options_;
};

// Null when the file does not open; `reason` (optional) then says whether
// libtiff's open options could not be made or libtiff refused the file.
TiffHandle OpenTiffFile(const std::string& path, const TiffOpenSettings& settings = {},
                        std::string* reason = nullptr);

}  // namespace vell

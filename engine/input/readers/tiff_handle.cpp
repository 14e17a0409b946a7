#include "engine/input/readers/tiff_handle.h"

#include <tiffio.h>

#include "engine/input/reasons/input_reasons.h"

#include "engine/input/readers/memory_tiff_client.h"

namespace vell {

namespace {

int DropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Options owned for the length of one open call.
struct OpenOptions {
  explicit OpenOptions(const TiffOpenSettings& settings) : options(TIFFOpenOptionsAlloc()) {
    if (options == nullptr) return;
    if (settings.maxSingleAllocation > 0) {
      TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(settings.maxSingleAllocation));
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, settings.errorHandler ? settings.errorHandler : DropMessage,
                                       settings.handlerData);
    TIFFOpenOptionsSetWarningHandlerExtR(options, settings.warningHandler ? settings.warningHandler : DropMessage,
                                         settings.handlerData);
  }
  ~OpenOptions() {
    if (options != nullptr) TIFFOpenOptionsFree(options);
  }
  OpenOptions(const OpenOptions&) = delete;
  OpenOptions& operator=(const OpenOptions&) = delete;
  TIFFOpenOptions* options;
};

}  // namespace

void TiffCloser::operator()(TIFF* handle) const noexcept {
  if (handle != nullptr) TIFFClose(handle);
}

TiffHandle OpenTiffFile(const std::string& path, const TiffOpenSettings& settings, std::string* reason) {
  OpenOptions open(settings);
  if (open.options == nullptr) {
    if (reason != nullptr) *reason = input_reason::kTiffOptionsAllocation;
    return nullptr;
  }
  TiffHandle handle(path.empty() ? nullptr : TIFFOpenExt(path.c_str(), settings.mode, open.options));
  if (!handle && reason != nullptr) *reason = input_reason::kTiffOpenFailed;
  return handle;
}

TiffHandle OpenTiffMemory(MemoryTiffSource& source, const TiffOpenSettings& settings) {
  OpenOptions open(settings);
  if (open.options == nullptr) return nullptr;
  return TiffHandle(TIFFClientOpenExt(settings.memoryName, settings.mode, &source, MemoryTiffRead, MemoryTiffWrite,
                                      MemoryTiffSeek, MemoryTiffClose, MemoryTiffSize, MemoryTiffMap,
                                      MemoryTiffUnmap, open.options));
}

}  // namespace vell

#include "engine/input/readers/tiff_handle.h"

#include <tiffio.h>
#include <unistd.h>

#include "engine/input/readers/input_file_gate.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {

namespace {

int DropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffOpenOptionsOwner::TiffOpenOptionsOwner(const TiffOpenSettings& settings) : options_(TIFFOpenOptionsAlloc()) {
  if (options_ == nullptr) return;
  if (settings.maxSingleAllocation > 0) {
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, static_cast<tmsize_t>(settings.maxSingleAllocation));
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options_, settings.errorHandler ? settings.errorHandler : DropMessage,
                                     settings.handlerData);
  TIFFOpenOptionsSetWarningHandlerExtR(options_, settings.warningHandler ? settings.warningHandler : DropMessage,
                                       settings.handlerData);
}

TiffOpenOptionsOwner::~TiffOpenOptionsOwner() {
  if (options_ != nullptr) TIFFOpenOptionsFree(options_);
}

void TiffCloser::operator()(TIFF* handle) const noexcept {
  if (handle != nullptr) TIFFClose(handle);
}

TiffHandle OpenTiffFile(const std::string& path, const TiffOpenSettings& settings, std::string* reason) {
  const TiffOpenOptionsOwner options(settings);
  if (options.get() == nullptr) {
    if (reason != nullptr) *reason = input_reason::kTiffOptionsAllocation;
    return nullptr;
  }
  // Read through a descriptor the input gate checked: libtiff's own open
  // would block on a FIFO. TIFFClose closes the descriptor.
  TiffHandle handle;
  InputFileCheck check;
  const int fd = OpenCheckedInputFile(path, check);
  if (fd >= 0) {
    handle.reset(TIFFFdOpenExt(fd, path.c_str(), settings.mode, options.get()));
    if (!handle) ::close(fd);
  }
  if (!handle && reason != nullptr) *reason = input_reason::kTiffOpenFailed;
  return handle;
}

}  // namespace vell

#include "engine/input/readers/memory_tiff_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vell {
namespace {

constexpr tmsize_t kMaxSingleAllocation = tmsize_t{16} * 1024 * 1024;
constexpr toff_t kSeekFailed = static_cast<toff_t>(-1);

MemoryTiffSource& Source(thandle_t handle) { return *static_cast<MemoryTiffSource*>(handle); }

}  // namespace

tmsize_t MemoryTiffRead(thandle_t handle, void* buffer, tmsize_t length) {
  if (buffer == nullptr || length < 0) return -1;
  MemoryTiffSource& source = Source(handle);
  const std::uint64_t available = source.position < source.size ? source.size - source.position : 0;
  const std::uint64_t count = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(length));
  if (count > 0) std::memcpy(buffer, source.data + source.position, static_cast<std::size_t>(count));
  source.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t MemoryTiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t MemoryTiffSeek(thandle_t handle, toff_t offset, int whence) {
  MemoryTiffSource& source = Source(handle);
  std::uint64_t target = 0;
  if (whence == SEEK_SET) {
    if (offset > source.size) return kSeekFailed;
    target = offset;
  } else if (whence == SEEK_CUR || whence == SEEK_END) {
    const std::uint64_t base = whence == SEEK_CUR ? source.position : source.size;
    const auto signedOffset = static_cast<std::int64_t>(offset);
    if (signedOffset < 0) {
      const std::uint64_t magnitude = static_cast<std::uint64_t>(-(signedOffset + 1)) + 1;
      if (magnitude > base) return kSeekFailed;
      target = base - magnitude;
    } else {
      const auto forward = static_cast<std::uint64_t>(signedOffset);
      if (base > source.size || forward > source.size - base) return kSeekFailed;
      target = base + forward;
    }
  } else {
    return kSeekFailed;
  }
  source.position = target;
  return target;
}

int MemoryTiffClose(thandle_t) { return 0; }

toff_t MemoryTiffSize(thandle_t handle) { return Source(handle).size; }

int MemoryTiffMap(thandle_t, void**, toff_t*) { return 0; }

void MemoryTiffUnmap(thandle_t, void*, toff_t) {}

int IccTagErrorHandler(TIFF*, void* userData, const char*, const char*, va_list) {
  if (userData != nullptr) *static_cast<std::int32_t*>(userData) = kIccTagStatusMetadataFailed;
  return 1;
}

int IccTagWarningHandler(TIFF*, void* userData, const char*, const char* format, va_list args) {
  if (userData == nullptr || format == nullptr) return 1;
  char message[512];
  std::vsnprintf(message, sizeof(message), format, args);
  if (std::strstr(message, "ICC") == nullptr && std::strstr(message, "34675") == nullptr) return 1;
  const bool emptyTag = std::strstr(message, "Null count") != nullptr || std::strstr(message, "Count=0") != nullptr;
  *static_cast<std::int32_t*>(userData) = emptyTag ? kIccTagStatusInvalid : kIccTagStatusMetadataFailed;
  return 1;
}

TiffHandle OpenTiffMemory(MemoryTiffSource& source, const TiffOpenSettings& settings) {
  const TiffOpenOptionsOwner options(settings);
  if (options.get() == nullptr) return nullptr;
  return TiffHandle(TIFFClientOpenExt(settings.memoryName, settings.mode, &source, MemoryTiffRead, MemoryTiffWrite,
                                      MemoryTiffSeek, MemoryTiffClose, MemoryTiffSize, MemoryTiffMap,
                                      MemoryTiffUnmap, options.get()));
}

TiffHandle OpenMemoryTiff(MemoryTiffSource& source, std::int32_t* iccStatus) {
  TiffOpenSettings settings;
  settings.maxSingleAllocation = kMaxSingleAllocation;
  settings.errorHandler = IccTagErrorHandler;
  settings.warningHandler = IccTagWarningHandler;
  settings.handlerData = iccStatus;
  return OpenTiffMemory(source, settings);
}

}  // namespace vell

#include "engine/input/memory/mmap_mat_allocator.h"

#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>
#include <sys/mman.h>
#include <unistd.h>

namespace vell {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPopulateThreshold = kHugePage;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

std::size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// `bytes` rounded up to whole pages; 0 when that overflows.
std::size_t PageRounded(std::size_t bytes) {
  const std::size_t page = PageSize();
  if (bytes > std::numeric_limits<std::size_t>::max() - (page - 1)) return 0;
  return (bytes + page - 1) / page * page;
}

// A mapping of `length` bytes starting on a huge page: mapped with a huge
// page of room, then trimmed at both ends.
void* MapOnHugePage(std::size_t length) {
  if (length > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
  const std::size_t room = length + kHugePage;
  void* mapping = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED || mapping == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1);
  if (aligned > start) munmap(mapping, aligned - start);
  const std::uintptr_t end = start + room;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  auto* data = reinterpret_cast<unsigned char*>(aligned);
  // Huge pages first, then every page faulted in by one call.
  madvise(data, length, MADV_HUGEPAGE);
  if (madvise(data, length, MADV_POPULATE_WRITE) != 0) {
    // Older kernels: touch one byte per page.
    const std::size_t page = PageSize();
    for (std::size_t offset = 0; offset < length; offset += page) data[offset] = 0;
  }
  return data;
}

class MmapMatAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    if (dims < 1 || sizes == nullptr) return nullptr;
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (sizes[i] <= 0) return nullptr;
      if (step != nullptr) step[i] = total;
      const auto size = static_cast<std::size_t>(sizes[i]);
      if (total > std::numeric_limits<std::size_t>::max() / size) return nullptr;
      total *= size;
    }
    if (data0 != nullptr) {
      auto* u = new cv::UMatData(this);
      u->data = u->origdata = static_cast<uchar*>(data0);
      u->size = total;
      u->flags |= cv::UMatData::USER_ALLOCATED;
      return u;
    }
    const std::size_t length = PageRounded(total);
    if (length == 0) return nullptr;
    void* mapping = nullptr;
    if (total >= kPopulateThreshold) {
      mapping = MapOnHugePage(length);
    } else {
      mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapping == MAP_FAILED) mapping = nullptr;
    }
    if (mapping == nullptr) return nullptr;
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = static_cast<uchar*>(mapping);
    u->size = total;
    return u;
  }

  bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if ((u->flags & cv::UMatData::USER_ALLOCATED) == 0 && u->origdata != nullptr) {
      munmap(u->origdata, PageRounded(u->size));
    }
    delete u;
  }
};

}  // namespace

cv::MatAllocator* GetMmapMatAllocator() {
  static MmapMatAllocator allocator;
  return &allocator;
}

}  // namespace vell

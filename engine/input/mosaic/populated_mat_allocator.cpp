#include "engine/input/mosaic/populated_mat_allocator.h"

#include <opencv2/core.hpp>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace vell {
namespace {

constexpr std::size_t kPopulateThreshold = std::size_t{2} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Mapping length of a request: room to align the data to a huge page.
std::size_t MappingLength(std::size_t total) { return total + kHugePage; }

class PopulatingAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) {
        if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<std::size_t>(sizes[i]);
    }
    if (data0 != nullptr || total < kPopulateThreshold) {
      return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
    }
    void* mapping = mmap(nullptr, MappingLength(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
    // Huge pages first, then every page faulted in by one call: first
    // touches page by page are what a fresh full-frame image costs most.
    auto* data = reinterpret_cast<uchar*>((reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) &
                                          ~static_cast<std::uintptr_t>(kHugePage - 1));
    madvise(data, total, MADV_HUGEPAGE);
    if (madvise(data, total, MADV_POPULATE_WRITE) != 0) {
      // Older kernels: touch one byte per page.
      const long page = sysconf(_SC_PAGESIZE);
      for (std::size_t offset = 0; offset < total; offset += static_cast<std::size_t>(page > 0 ? page : 4096)) {
        data[offset] = 0;
      }
    }
    auto* u = new cv::UMatData(this);
    u->origdata = static_cast<uchar*>(mapping);
    u->data = data;
    u->size = total;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    munmap(u->origdata, MappingLength(u->size));
    delete u;
  }
};

}  // namespace

cv::MatAllocator* PopulatedMatAllocator() {
  static PopulatingAllocator allocator;
  return &allocator;
}

}  // namespace vell

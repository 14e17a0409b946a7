// Spare buffers of one buffer class: what a busy-path lease leaves behind,
// kept for the next caller that finds the class's persistent buffer busy.
// At most four, oldest first, taken first-fit. Leases hold the pool by
// shared ownership, so a pool outlives its backend while leases are out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/opencl/opencl_object.h"

namespace vell {

struct SparePurgeStats {
  std::uint64_t bytes = 0;
  std::uint32_t buffers = 0;
};

class SpareBufferPool {
 public:
  static constexpr std::size_t kCapacity = 4;

  struct Spare {
    platform::ClMem buffer;
    std::size_t length = 0;
  };

  // The oldest spare of at least `bytes`, removed from the pool.
  std::optional<Spare> Take(const char* label, std::size_t bytes);
  // Keeps the buffer as the newest spare, dropping the oldest when full.
  void Return(const char* label, platform::ClMem buffer, std::size_t length);
  // Drops every spare, adding their bytes and count to `stats`.
  void Purge(SparePurgeStats* stats);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Spare> entries_;
};

}  // namespace vell

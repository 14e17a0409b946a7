#include "engine/compute/opencl/spare_buffer_pool.h"

#include "platform/opencl/gpu_debug_log.h"

namespace vell {
namespace {

const char* PoolLabel(const char* label) { return label != nullptr && label[0] != '\0' ? label : "shared"; }

}  // namespace

std::optional<SpareBufferPool::Spare> SpareBufferPool::Take(const char* label, std::size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->buffer && it->length >= bytes) {
      Spare taken = std::move(*it);
      entries_.erase(it);
      platform::LogGpuDebug("%s spare buffer hit request=%zu actual=%zu remaining=%zu", PoolLabel(label), bytes,
                            taken.length, entries_.size());
      return taken;
    }
  }
  return std::nullopt;
}

void SpareBufferPool::Return(const char* label, platform::ClMem buffer, std::size_t length) {
  if (length == 0 || !buffer) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kCapacity) {
    platform::LogGpuDebug("%s spare buffer pool full evict bytes=%zu keep=%zu", PoolLabel(label),
                          entries_.front().length, length);
    entries_.pop_front();
  }
  entries_.push_back({std::move(buffer), length});
  platform::LogGpuDebug("%s spare buffer return bytes=%zu size=%zu", PoolLabel(label), length, entries_.size());
}

void SpareBufferPool::Purge(SparePurgeStats* stats) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Spare& spare : entries_) {
    if (!spare.buffer) continue;
    if (stats != nullptr) {
      stats->bytes += spare.length;
      stats->buffers += 1;
    }
  }
  entries_.clear();
}

std::size_t SpareBufferPool::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace vell

// Puts an image into a residency manager the way a disk restore does, with
// the restore's memory lease.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cache/residency/cache_residency_manager.h"

namespace vell {

class CacheResidencyManagerTestAccess {
 public:
  static void InsertRestored(CacheResidencyManager& manager, const std::string& key, const cv::Mat& image,
                             std::optional<MemoryLease> lease) {
    CacheResidencyManager::EntryList dropped;
    CacheResidencyManager::NotedEvents events;
    {
      std::lock_guard<std::mutex> lock(manager.mutex_);
      manager.InsertRestoredLocked(key, image, std::move(lease), dropped, events);
    }
    manager.Emit(events);
  }
};

}  // namespace vell

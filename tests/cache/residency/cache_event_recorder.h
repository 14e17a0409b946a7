// Records every written diagnostic event of the categories a test asks for,
// whichever thread wrote it. Listeners live until process exit, so one
// recorder serves every test of the executable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/diagnostics/structured_event_log.h"

namespace vell::testing {

class CacheEventRecorder {
 public:
  static CacheEventRecorder& Instance() {
    static CacheEventRecorder* const recorder = [] {
      auto* created = new CacheEventRecorder();
      AddStructuredEventListener([created](const StructuredEvent& event) { created->Record(event); });
      return created;
    }();
    return *recorder;
  }

  // Forgets everything recorded so far.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  std::vector<StructuredEvent> Of(const std::string& category) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StructuredEvent> found;
    for (const auto& event : events_) {
      if (event.category == category) found.push_back(event);
    }
    return found;
  }

  // Waits (up to 10 s) for an event of `category` whose "event" is `name`.
  bool WaitFor(const std::string& category, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& event : events_) {
        if (event.category != category) continue;
        for (const auto& [key, value] : event.fields) {
          if (key == "event" && value == name) return true;
        }
      }
      return false;
    });
  }

 private:
  void Record(const StructuredEvent& event) {
    if (event.category.rfind("cache.", 0) != 0 && event.category.rfind("memory.", 0) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StructuredEvent> events_;
};

inline std::string FieldOf(const StructuredEvent& event, const std::string& key) {
  for (const auto& [k, v] : event.fields) {
    if (k == key) return v;
  }
  return "<missing>";
}

}  // namespace vell::testing

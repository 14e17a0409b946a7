// A scriptable cache write coordinator: it answers admissions from a script
// (refuse with a reason for the first N calls, then admit) and records every
// call and every ticket end, so tests see exactly what a writer asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/service/cache_write_coordinator.h"

namespace vell::cache_test {

struct CoordinatorLog {
  std::mutex mutex;
  std::vector<std::string> calls;        // operation names in order
  std::vector<std::uint64_t> published;  // Publish arguments
  std::vector<std::uint64_t> requested;  // byte counts asked for (batch: the sum)
  int abandoned = 0;
  int dropped_unfinished = 0;
  std::vector<std::filesystem::path> used;

  void Call(const std::string& name) {
    std::lock_guard lock(mutex);
    calls.push_back(name);
  }
  std::size_t Count(const std::string& name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const std::string& call : calls) n += call == name ? 1 : 0;
    return n;
  }
};

class RecordingTicket final : public CacheWriteTicket {
 public:
  explicit RecordingTicket(std::shared_ptr<CoordinatorLog> log) : log_(std::move(log)) {}
  ~RecordingTicket() override {
    if (!finished_) {
      std::lock_guard lock(log_->mutex);
      ++log_->dropped_unfinished;
    }
  }
  void Publish(std::uint64_t bytes) override {
    if (finished_) return;
    finished_ = true;
    std::lock_guard lock(log_->mutex);
    log_->published.push_back(bytes);
  }
  bool Abandon() override {
    if (finished_) return false;
    finished_ = true;
    std::lock_guard lock(log_->mutex);
    ++log_->abandoned;
    return true;
  }

 private:
  std::shared_ptr<CoordinatorLog> log_;
  bool finished_ = false;
};

class FakeCacheWriteCoordinator final : public appcore::ICacheWriteCoordinator {
 public:
  std::shared_ptr<CoordinatorLog> log = std::make_shared<CoordinatorLog>();
  // Refusal reason of the non-waiting admissions while `refusals_left` > 0.
  std::string refusal = "cache_write_busy";
  std::atomic<long> refusals_left{0};
  // Refuse every admission with this reason when not empty.
  std::string always_refuse;
  bool batch_support = true;

  std::unique_ptr<CacheWriteTicket> AdmitWrite(const std::filesystem::path&, std::uint64_t bytes,
                                               std::string* error) override {
    return Answer("AdmitWrite", bytes, error, false);
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitWrite(const std::filesystem::path&, std::uint64_t bytes,
                                                  std::string* error) override {
    return Answer("TryAdmitWrite", bytes, error, true);
  }
  bool SupportsBatchAdmission() const override { return batch_support; }
  std::unique_ptr<CacheWriteTicket> AdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                    std::string* error) override {
    return Answer("AdmitWriteBatch", Sum(requests), error, false);
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                       std::string* error) override {
    return Answer("TryAdmitWriteBatch", Sum(requests), error, true);
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWrite(const std::filesystem::path&, std::uint64_t bytes,
                                                          std::string* error) override {
    return Answer("TryAdmitOptionalWrite", bytes, error, true);
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                               std::string* error) override {
    return Answer("TryAdmitOptionalWriteBatch", Sum(requests), error, true);
  }
  std::unique_ptr<ProjectFilmWriteTicket> AdmitProjectFilmWrite(const std::filesystem::path&, std::uint64_t,
                                                                std::string* error) override {
    log->Call("AdmitProjectFilmWrite");
    if (error) *error = "project_film_write_disabled";
    return nullptr;
  }
  void NoteCachePathUse(const std::filesystem::path& path) override {
    log->Call("NoteCachePathUse");
    std::lock_guard lock(log->mutex);
    log->used.push_back(path);
  }
  CacheRootState RootState() const override {
    log->Call("RootState");
    return {true, 7};
  }

 private:
  static std::uint64_t Sum(const std::vector<CacheWriteRequest>& requests) {
    std::uint64_t sum = 0;
    for (const CacheWriteRequest& r : requests) sum += r.bytes;
    return sum;
  }
  std::unique_ptr<CacheWriteTicket> Answer(const std::string& name, std::uint64_t bytes, std::string* error,
                                           bool non_waiting) {
    log->Call(name);
    {
      std::lock_guard lock(log->mutex);
      log->requested.push_back(bytes);
    }
    if (!always_refuse.empty()) {
      if (error) *error = always_refuse;
      return nullptr;
    }
    if (non_waiting && refusals_left.load() > 0) {
      --refusals_left;
      if (error) *error = refusal;
      return nullptr;
    }
    return std::make_unique<RecordingTicket>(log);
  }
};

}  // namespace vell::cache_test

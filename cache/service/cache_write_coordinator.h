// The interface through which every component asks to write into the
// managed cache: single files and batches of up to 8 files (each admission
// hands out a ticket that keeps the root locked and the paths claimed until
// the writer publishes, abandons or drops it), the derived film model inside
// a project bundle, uses of cached files, and whether a usable root exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vell {

// One file of a batch: its absolute target path and the bytes it will have.
struct CacheWriteRequest {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// Held by the writer of an admitted cache write. Exactly one of Publish,
// Abandon or destruction ends it; later calls do nothing. Any thread, once.
class CacheWriteTicket {
 public:
  virtual ~CacheWriteTicket() = default;
  // Records the written file(s) in the catalog: a single file with
  // `written_bytes`, a batch only when `written_bytes` equals its planned
  // total (otherwise the root is left for recovery).
  virtual void Publish(std::uint64_t written_bytes) = 0;
  // Some data may be on disk: the root is left for recovery. False when the
  // ticket had already ended.
  virtual bool Abandon() = 0;
};

// Held by the writer of a project's derived film model.
class ProjectFilmWriteTicket {
 public:
  virtual ~ProjectFilmWriteTicket() = default;
  // The checked artifact path to write.
  virtual const std::filesystem::path& Path() const = 0;
  // Ends the write (the byte count is informational); at most once.
  virtual void Finish(std::uint64_t written_bytes) = 0;
};

struct CacheRootState {
  bool hasUsableRoot = false;
  // Advances on every accepted policy change and whenever the effective root
  // changes, so callers can tell that what they captured is stale.
  std::uint64_t rootGeneration = 0;
};

namespace appcore {

class ICacheWriteCoordinator {
 public:
  virtual ~ICacheWriteCoordinator() = default;

  // Waits for its turn at the root (5 s in all).
  virtual std::unique_ptr<CacheWriteTicket> AdmitWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                                       std::string* error) = 0;
  // Refuses at once when the root is taken or needs repair first.
  virtual std::unique_ptr<CacheWriteTicket> TryAdmitWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                                          std::string* error) = 0;
  virtual bool SupportsBatchAdmission() const = 0;
  virtual std::unique_ptr<CacheWriteTicket> AdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                            std::string* error) = 0;
  virtual std::unique_ptr<CacheWriteTicket> TryAdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                               std::string* error) = 0;
  // Non-waiting admissions of writes that may be refused to protect the
  // cache; they accept larger catalogs than TryAdmitWrite.
  virtual std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWrite(const std::filesystem::path& path,
                                                                  std::uint64_t bytes, std::string* error) = 0;
  virtual std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWriteBatch(
      const std::vector<CacheWriteRequest>& requests, std::string* error) = 0;
  virtual std::unique_ptr<ProjectFilmWriteTicket> AdmitProjectFilmWrite(const std::filesystem::path& bundle,
                                                                        std::uint64_t bytes, std::string* error) = 0;
  // Notes that a cached file was read; never fails towards the caller.
  virtual void NoteCachePathUse(const std::filesystem::path& path) = 0;
  virtual CacheRootState RootState() const = 0;
};

}  // namespace appcore
}  // namespace vell

// Leases on roll cache folders: a counted subtree claim in the process plus
// a lock file <root>/.kestrine-cache-control/leases/<folder>/<uuid>.lock
// that other processes see. A lease file whose holder died is stale and is
// removed by the next probe.
#pragma once

#include <filesystem>
#include <memory>

#include "cache/cache_path_claims.h"

class QLockFile;

namespace vell {

class CacheService;

// Move-only. Destroying it unlocks (and so deletes) its lock file and
// releases its claim.
class CacheLease {
 public:
  CacheLease();
  ~CacheLease();
  CacheLease(CacheLease&& other) noexcept;
  CacheLease& operator=(CacheLease&& other) noexcept;
  CacheLease(const CacheLease&) = delete;
  CacheLease& operator=(const CacheLease&) = delete;

  // Granted by a service, for a non-empty root and a roll cache folder name,
  // with its claim and locked file.
  bool IsValid() const;
  const CacheService* owner() const { return owner_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& relativePath() const { return relative_path_; }
  // The lock file's path; empty without one.
  std::filesystem::path lockFilePath() const;

 private:
  friend class CacheService;
  const CacheService* owner_ = nullptr;
  std::filesystem::path root_;
  std::filesystem::path relative_path_;
  CachePathClaim claim_;
  std::unique_ptr<QLockFile> lock_file_;
};

// What the active project slot held: released (file unlocked, claim
// dropped) when destroyed.
class ActiveProjectLeaseHold {
 public:
  ActiveProjectLeaseHold();
  ~ActiveProjectLeaseHold();
  ActiveProjectLeaseHold(ActiveProjectLeaseHold&& other) noexcept;
  ActiveProjectLeaseHold& operator=(ActiveProjectLeaseHold&& other) noexcept;
  ActiveProjectLeaseHold(const ActiveProjectLeaseHold&) = delete;
  ActiveProjectLeaseHold& operator=(const ActiveProjectLeaseHold&) = delete;

  bool empty() const { return lock_file_ == nullptr && claim_.empty(); }
  void Release();

 private:
  friend class CacheService;
  CachePathClaim claim_;
  std::unique_ptr<QLockFile> lock_file_;
};

}  // namespace vell

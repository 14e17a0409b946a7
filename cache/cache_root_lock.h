// Exclusive hold of one cache root. Within the process every lock object of
// the same root shares one first-in first-out arbiter; across processes the
// lock file ".kestrine-cache-root.lock" in the root decides. A lock is
// unheld after construction, held after a successful TryLock, and released
// when the object is destroyed (from any thread).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

class QLockFile;

namespace vell {

class CacheRootArbiter;

// Refusal of work that needs the caller to hold the root lock.
inline constexpr std::string_view kCacheReasonRootLockRequired = "root_lock_required";

class CacheRootLock {
 public:
  // Never fails; nothing is touched on disk until TryLock.
  explicit CacheRootLock(const std::filesystem::path& root);
  ~CacheRootLock();
  CacheRootLock(const CacheRootLock&) = delete;
  CacheRootLock& operator=(const CacheRootLock&) = delete;

  // True when this object holds both halves of the lock (already holding
  // counts). A thread that holds the root through another lock object is
  // refused at once. With `timeout_ms` 0 and no in-process wait the attempt
  // fails at once while the root has a holder or a waiter in this process;
  // otherwise it queues in arrival order (never overtaken): without
  // in-process waiting for `timeout_ms` in all, with it without a deadline
  // for its turn and then `timeout_ms` for the lock file, after which the
  // acquirers queued behind it give up too. A failed attempt leaves the
  // object unheld; it may be tried again.
  bool TryLock(int timeout_ms, bool wait_in_process);

  // The lock file is held by this object and `root`, lexically normalised,
  // is this lock's root (both absolute).
  bool IsHeldFor(const std::filesystem::path& root) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  void ReleaseInProcess();

  std::filesystem::path root_;
  std::unique_ptr<QLockFile> lock_file_;
  std::shared_ptr<CacheRootArbiter> arbiter_;
  bool held_in_process_ = false;
  bool held_file_ = false;
};

}  // namespace vell

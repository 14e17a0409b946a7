#include "cache/cache_root_lock.h"

#include <QLockFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cache/cache_path_rules.h"
#include "foundation/files/path_utilities.h"

namespace vell {

// The in-process half of the root lock: one per root while any lock object
// of that root exists.
class CacheRootArbiter {
 public:
  struct Waiter {
    bool gaveUp = false;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Waiter*> waiters;  // arrival order
  const CacheRootLock* owner = nullptr;
  std::optional<std::thread::id> ownerThread;
};

namespace {

std::filesystem::path NormalRoot(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

std::string ArbiterKey(const std::filesystem::path& root) {
  if (!root.empty()) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(root, ec);
    if (!ec && !canonical.empty()) return NormalRoot(canonical).native();
  }
  return root.native();
}

std::shared_ptr<CacheRootArbiter> SharedArbiter(const std::string& key) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<CacheRootArbiter>> registry;
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::erase_if(registry, [](const auto& item) { return item.second.expired(); });
  std::weak_ptr<CacheRootArbiter>& slot = registry[key];
  if (auto existing = slot.lock()) return existing;
  auto made = std::make_shared<CacheRootArbiter>();
  slot = made;
  return made;
}

}  // namespace

CacheRootLock::CacheRootLock(const std::filesystem::path& root)
    : root_(NormalRoot(root)),
      lock_file_(std::make_unique<QLockFile>(PathToQString(root / kCacheRootLockName))),
      arbiter_(SharedArbiter(ArbiterKey(root_))) {
  // A lock file is never broken because of its age: a live holder may run a
  // long operation on a file system without advisory locks. A holder that
  // died is still recognised by its process id.
  lock_file_->setStaleLockTime(0);
}

CacheRootLock::~CacheRootLock() {
  if (held_file_) lock_file_->unlock();
  held_file_ = false;
  if (held_in_process_) ReleaseInProcess();
}

void CacheRootLock::ReleaseInProcess() {
  {
    std::lock_guard<std::mutex> lock(arbiter_->mutex);
    arbiter_->owner = nullptr;
    arbiter_->ownerThread.reset();
    held_in_process_ = false;
  }
  arbiter_->changed.notify_all();
}

bool CacheRootLock::TryLock(int timeout_ms, bool wait_in_process) {
  if (held_file_) return true;
  if (timeout_ms < 0) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  CacheRootArbiter& arbiter = *arbiter_;
  {
    std::unique_lock<std::mutex> lock(arbiter.mutex);
    if (arbiter.ownerThread == std::this_thread::get_id()) return false;
    if (timeout_ms == 0 && !wait_in_process && (arbiter.owner || !arbiter.waiters.empty())) return false;
    CacheRootArbiter::Waiter me;
    arbiter.waiters.push_back(&me);
    auto turn = [&] { return arbiter.owner == nullptr && arbiter.waiters.front() == &me; };
    auto give_up = [&] {
      std::erase(arbiter.waiters, &me);
      lock.unlock();
      arbiter.changed.notify_all();
      return false;
    };
    try {
      if (wait_in_process) {
        arbiter.changed.wait(lock, [&] { return me.gaveUp || turn(); });
      } else {
        arbiter.changed.wait_until(lock, deadline, [&] { return me.gaveUp || turn(); });
      }
    } catch (...) {
      std::erase(arbiter.waiters, &me);
      arbiter.changed.notify_all();
      throw;
    }
    if (me.gaveUp || !turn()) return give_up();
    arbiter.waiters.pop_front();
    arbiter.owner = this;
    arbiter.ownerThread = std::this_thread::get_id();
    held_in_process_ = true;
  }
  int file_wait_ms = timeout_ms;
  if (!wait_in_process) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    file_wait_ms = static_cast<int>(std::max<long long>(0, timeout_ms - elapsed));
  }
  held_file_ = lock_file_->tryLock(file_wait_ms);
  if (held_file_) return true;
  if (wait_in_process && timeout_ms != 0) {
    // Another process holds the root: those queued behind us would only wait
    // for the same holder.
    std::lock_guard<std::mutex> lock(arbiter.mutex);
    for (CacheRootArbiter::Waiter* waiter : arbiter.waiters) waiter->gaveUp = true;
  }
  ReleaseInProcess();
  return false;
}

bool CacheRootLock::IsHeldFor(const std::filesystem::path& root) const {
  return held_file_ && root_.is_absolute() && root.is_absolute() && NormalRoot(root) == root_;
}

}  // namespace vell

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "cache/cache_root_lock.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Spins until `done` holds or a generous bound passes.
template <class Predicate>
bool Eventually(Predicate done) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A child process that takes the root's lock file with Qt's own lock and
// holds it until it is told to go (or is killed).
class ForeignHolder {
 public:
  explicit ForeignHolder(const fs::path& root) {
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      QLockFile lock(QString::fromStdString((root / ".kestrine-cache-root.lock").string()));
      const char held = lock.tryLock(0) ? 1 : 0;
      if (::write(ready[1], &held, 1) != 1) ::_exit(2);
      char ignored = 0;
      if (::read(go[0], &ignored, 1) < 0) ::_exit(3);
      lock.unlock();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char held = 0;
    held_ = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
  }
  ~ForeignHolder() { Release(); }

  bool held() const { return held_; }
  void Release() {
    if (pid_ <= 0) return;
    ::close(go_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(go_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool held_ = false;
};

TEST(CacheRootLock, HeldLockOwnsTheLockFileAndDestructionRemovesIt) {
  testing::TemporaryFolder dir;
  const fs::path root = dir / "root";
  fs::create_directory(root);
  {
    CacheRootLock lock(root / "." / "");
    EXPECT_FALSE(lock.IsHeldFor(root));
    EXPECT_FALSE(lock.TryLock(-1, false));
    ASSERT_TRUE(lock.TryLock(0, false));
    EXPECT_TRUE(lock.TryLock(0, false));  // already holding counts
    EXPECT_TRUE(cache_test::Exists(root / ".kestrine-cache-root.lock"));
    EXPECT_TRUE(lock.IsHeldFor(root));
    EXPECT_TRUE(lock.IsHeldFor(root / "sub" / ".."));
    EXPECT_FALSE(lock.IsHeldFor(dir / "other"));
    EXPECT_FALSE(lock.IsHeldFor("root"));
  }
  EXPECT_FALSE(cache_test::Exists(root / ".kestrine-cache-root.lock"));
  CacheRootLock missing(dir / "missing");
  EXPECT_FALSE(missing.TryLock(0, false));
}

TEST(CacheRootLock, TheHoldingThreadIsRefusedAtOnceThroughAnotherObject) {
  testing::TemporaryFolder dir;
  CacheRootLock first(dir.path());
  ASSERT_TRUE(first.TryLock(0, false));
  // Another spelling of the same root shares the arbiter.
  fs::create_directory_symlink(dir.path(), dir / "alias");
  for (const fs::path& spelling : {dir.path(), dir / "alias", dir / "." / ""}) {
    CacheRootLock second(spelling);
    for (int timeout : {0, 100, 5000}) {
      for (bool wait : {false, true}) {
        const auto start = Clock::now();
        EXPECT_FALSE(second.TryLock(timeout, wait)) << spelling << " " << timeout << " " << wait;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
      }
    }
  }
}

TEST(CacheRootLock, AcquirersAreServedInArrivalOrderAndNeverOvertaken) {
  testing::TemporaryFolder dir;
  auto holder = std::make_unique<CacheRootLock>(dir.path());
  ASSERT_TRUE(holder->TryLock(0, false));

  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Start each waiter only after the previous one is queued.
    threads.emplace_back([&, i] {
      CacheRootLock lock(dir.path());
      queued.fetch_add(1);
      if (lock.TryLock(5000, i % 2 == 0)) {
        std::lock_guard<std::mutex> guard(order_mutex);
        order.push_back(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    ASSERT_TRUE(Eventually([&] { return queued.load() == i + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // A non-waiting attempt is refused while others wait, even once the root
  // is free of its holder.
  CacheRootLock impatient(dir.path());
  std::thread([&] { EXPECT_FALSE(impatient.TryLock(0, false)); }).join();
  holder.reset();
  std::thread([&] {
    CacheRootLock late(dir.path());
    EXPECT_FALSE(late.TryLock(0, false));
  }).join();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  CacheRootLock after(dir.path());
  EXPECT_TRUE(after.TryLock(0, false));
}

TEST(CacheRootLock, TimedWaitGivesUpAfterItsDeadline) {
  testing::TemporaryFolder dir;
  CacheRootLock holder(dir.path());
  ASSERT_TRUE(holder.TryLock(0, false));
  std::thread([&] {
    CacheRootLock waiter(dir.path());
    const auto start = Clock::now();
    EXPECT_FALSE(waiter.TryLock(100, false));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  }).join();
  // The gave-up waiter left the queue: a non-waiting attempt is not blocked by it.
  std::thread([&] {
    CacheRootLock other(dir.path());
    EXPECT_FALSE(other.TryLock(0, false));  // the holder is still there
  }).join();
}

TEST(CacheRootLock, AnotherProcessHoldingTheFileFailsTheAttemptAndEveryoneQueuedBehindIt) {
  testing::TemporaryFolder dir;
  ForeignHolder foreign(dir.path());
  ASSERT_TRUE(foreign.held());

  std::atomic<bool> first_in_line{false};
  std::atomic<int> behind_done{0};
  std::atomic<int> behind_result{0};
  Clock::time_point first_failed;
  std::thread first([&] {
    CacheRootLock lock(dir.path());
    first_in_line = true;
    const auto start = Clock::now();
    EXPECT_FALSE(lock.TryLock(5000, true));
    first_failed = Clock::now();
    EXPECT_GE(first_failed - start, std::chrono::milliseconds(4900));
  });
  ASSERT_TRUE(Eventually([&] { return first_in_line.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::thread> behind;
  for (int i = 0; i < 2; ++i) {
    behind.emplace_back([&] {
      CacheRootLock lock(dir.path());
      behind_result += lock.TryLock(5000, true) ? 1 : 0;
      ++behind_done;
    });
  }
  first.join();
  for (auto& thread : behind) thread.join();
  EXPECT_EQ(behind_done.load(), 2);
  EXPECT_EQ(behind_result.load(), 0);
  // They gave up with the first one, not after waiting 5 s of their own.
  EXPECT_LT(Clock::now() - first_failed, std::chrono::milliseconds(2000));
  EXPECT_TRUE(cache_test::Exists(dir / ".kestrine-cache-root.lock"));  // never broken

  foreign.Release();
  CacheRootLock now_free(dir.path());
  EXPECT_TRUE(now_free.TryLock(0, false));
}

TEST(CacheRootLock, AKilledHolderLeavesAStaleFileThatIsTakenOver) {
  testing::TemporaryFolder dir;
  ForeignHolder foreign(dir.path());
  ASSERT_TRUE(foreign.held());
  {
    CacheRootLock lock(dir.path());
    EXPECT_FALSE(lock.TryLock(0, false));
  }
  foreign.Kill();
  ASSERT_TRUE(cache_test::Exists(dir / ".kestrine-cache-root.lock"));
  CacheRootLock lock(dir.path());
  EXPECT_TRUE(lock.TryLock(0, false));
}

}  // namespace
}  // namespace vell

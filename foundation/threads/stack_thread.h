// Worker threads with a large stack.
//
// Image work runs deep call chains, so every long-running worker of the
// application is started through StackThread, which gives it an 8 MiB stack.
// A failed start throws std::system_error naming the step that failed
// ("pthread_attr_init", "pthread_attr_setstacksize" or "StackThread"); the
// callable then never runs. Like std::thread, a handle that is still
// joinable when destroyed or assigned over ends the process.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace vell {

class StackThread {
 public:
  static constexpr std::size_t kStackBytes = 8u * 1024u * 1024u;

  StackThread() noexcept = default;

  // Starts `body` on a new thread. The callable is moved into the thread and
  // destroyed there once it has run.
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, StackThread>>>
  explicit StackThread(Callable&& body) {
    Start(std::make_unique<Closure<std::decay_t<Callable>>>(std::forward<Callable>(body)));
  }

  StackThread(StackThread&& other) noexcept;
  StackThread& operator=(StackThread&& other) noexcept;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread();

  bool joinable() const noexcept { return joinable_; }
  // Waits for the thread to end; nothing when not joinable. Throws
  // std::system_error ("pthread_join") when the wait cannot be made, for
  // example from the thread itself.
  void join();
  // Lets the thread run on its own; nothing when not joinable.
  void detach();

  struct ClosureBase {
    virtual ~ClosureBase() = default;
    virtual void Run() = 0;
  };

 private:
  template <typename Callable>
  struct Closure final : ClosureBase {
    explicit Closure(Callable&& c) : callable(std::move(c)) {}
    explicit Closure(const Callable& c) : callable(c) {}
    void Run() override { callable(); }
    Callable callable;
  };

  void Start(std::unique_ptr<ClosureBase> closure);

  pthread_t handle_{};
  bool joinable_ = false;
};

// The POSIX calls StackThread makes to start a thread. Tests swap them to
// reach the failure paths; production code never touches this.
struct StackThreadSystemCalls {
  int (*attrInit)(pthread_attr_t*);
  int (*attrSetStackSize)(pthread_attr_t*, std::size_t);
  int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  int (*attrDestroy)(pthread_attr_t*);
};

// Installs `calls` (null: the real ones) and returns the previous set.
// Not thread-safe: call it only while no thread is being started.
const StackThreadSystemCalls* SetStackThreadSystemCallsForTesting(const StackThreadSystemCalls* calls);

}  // namespace vell

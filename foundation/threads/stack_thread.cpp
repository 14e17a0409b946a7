#include "foundation/threads/stack_thread.h"

#include <exception>
#include <system_error>

namespace vell {
namespace {

int RealAttrInit(pthread_attr_t* attr) { return pthread_attr_init(attr); }
int RealAttrSetStackSize(pthread_attr_t* attr, std::size_t bytes) {
  return pthread_attr_setstacksize(attr, bytes);
}
int RealCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  return pthread_create(thread, attr, entry, arg);
}
int RealAttrDestroy(pthread_attr_t* attr) { return pthread_attr_destroy(attr); }

const StackThreadSystemCalls kRealCalls{RealAttrInit, RealAttrSetStackSize, RealCreate,
                                        RealAttrDestroy};
const StackThreadSystemCalls* g_calls = &kRealCalls;

extern "C" void* StackThreadTrampoline(void* arg) {
  std::unique_ptr<StackThread::ClosureBase> closure(static_cast<StackThread::ClosureBase*>(arg));
  closure->Run();
  return nullptr;
}

[[noreturn]] void ThrowStep(int code, const char* step) {
  throw std::system_error(code, std::generic_category(), step);
}

}  // namespace

const StackThreadSystemCalls* SetStackThreadSystemCallsForTesting(const StackThreadSystemCalls* calls) {
  const StackThreadSystemCalls* previous = g_calls;
  g_calls = calls ? calls : &kRealCalls;
  return previous;
}

void StackThread::Start(std::unique_ptr<ClosureBase> closure) {
  const StackThreadSystemCalls& calls = *g_calls;
  pthread_attr_t attr;
  int rc = calls.attrInit(&attr);
  if (rc != 0) ThrowStep(rc, "pthread_attr_init");
  rc = calls.attrSetStackSize(&attr, kStackBytes);
  if (rc != 0) {
    calls.attrDestroy(&attr);
    ThrowStep(rc, "pthread_attr_setstacksize");
  }
  rc = calls.create(&handle_, &attr, StackThreadTrampoline, closure.get());
  if (rc != 0) {
    calls.attrDestroy(&attr);
    ThrowStep(rc, "StackThread");
  }
  closure.release();  // the new thread owns it now
  joinable_ = true;
  if (calls.attrDestroy(&attr) != 0) std::terminate();
}

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) std::terminate();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

StackThread::~StackThread() {
  if (joinable_) std::terminate();
}

void StackThread::join() {
  if (!joinable_) return;
  const int rc = pthread_join(handle_, nullptr);
  if (rc != 0) ThrowStep(rc, "pthread_join");
  joinable_ = false;
}

void StackThread::detach() {
  if (!joinable_) return;
  pthread_detach(handle_);
  joinable_ = false;
}

}  // namespace vell

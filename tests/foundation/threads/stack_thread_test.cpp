#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/threads/stack_thread.h"

namespace vell {
namespace {

TEST(StackThread, RunsTheCallableOnAThreadWithAnEightMebibyteStack) {
  std::size_t stackBytes = 0;
  bool otherThread = false;
  const pthread_t caller = pthread_self();
  auto owned = std::make_unique<int>(7);  // move-only callables are accepted
  int seen = 0;
  StackThread thread([&, owned = std::move(owned)] {
    seen = *owned;
    otherThread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stackBytes);
      pthread_attr_destroy(&attr);
    }
  });
  EXPECT_TRUE(thread.joinable());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(otherThread);
  EXPECT_GE(stackBytes, StackThread::kStackBytes);
  thread.join();  // a second join does nothing
}

TEST(StackThread, MovesKeepOneOwnerAndVectorsOfThreadsJoin) {
  std::atomic<int> ran{0};
  std::vector<StackThread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ran.fetch_add(1); });
  StackThread moved = std::move(threads.front());
  EXPECT_FALSE(threads.front().joinable());
  EXPECT_TRUE(moved.joinable());
  moved.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran.load(), 4);
}

TEST(StackThread, DetachedThreadRunsToCompletion) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  StackThread thread([done] { done->store(true); });
  thread.detach();
  EXPECT_FALSE(thread.joinable());
  for (int i = 0; i < 2000 && !done->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done->load());
}

// Seam: the pthread calls with one step failing.
int g_failStep = 0;  // 1 attr init, 2 set stack size, 3 create
int g_destroyCalls = 0;

int FakeInit(pthread_attr_t* attr) { return g_failStep == 1 ? EAGAIN : pthread_attr_init(attr); }
int FakeSetStack(pthread_attr_t* attr, std::size_t bytes) {
  return g_failStep == 2 ? EINVAL : pthread_attr_setstacksize(attr, bytes);
}
int FakeCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  return g_failStep == 3 ? EAGAIN : pthread_create(thread, attr, entry, arg);
}
int FakeDestroy(pthread_attr_t* attr) {
  ++g_destroyCalls;
  return pthread_attr_destroy(attr);
}
const StackThreadSystemCalls kFailing{FakeInit, FakeSetStack, FakeCreate, FakeDestroy};

class StackThreadFailure : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetStackThreadSystemCallsForTesting(&kFailing); }
  void TearDown() override { SetStackThreadSystemCallsForTesting(previous_); }
  const StackThreadSystemCalls* previous_ = nullptr;
};

TEST_F(StackThreadFailure, EachFailingStepThrowsItsNameAndTheCallableNeverRuns) {
  struct Case {
    int step;
    int error;
    const char* what;
    int destroys;  // the attribute object is destroyed once it was initialised
  };
  const Case cases[] = {
      {1, EAGAIN, "pthread_attr_init", 0},
      {2, EINVAL, "pthread_attr_setstacksize", 1},
      {3, EAGAIN, "StackThread", 1},
  };
  for (const Case& c : cases) {
    g_failStep = c.step;
    g_destroyCalls = 0;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bool ran = false;
    try {
      StackThread thread([&ran, alive = std::move(alive)] { ran = true; });
      ADD_FAILURE() << "no exception for step " << c.step;
      thread.join();
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category())) << c.what;
      EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
    }
    EXPECT_FALSE(ran) << c.what;
    EXPECT_TRUE(watch.expired()) << "the callable leaked after a failed start: " << c.what;
    EXPECT_EQ(g_destroyCalls, c.destroys) << c.what;
  }
  g_failStep = 0;
  g_destroyCalls = 0;
  StackThread thread([] {});
  thread.join();
  EXPECT_EQ(g_destroyCalls, 1);
}

using StackThreadDeathTest = ::testing::Test;

TEST(StackThreadDeathTest, DestroyingAJoinableThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StackThread thread([] {});
        (void)thread;
      },
      "");
}

TEST(StackThreadDeathTest, AssigningOverAJoinableThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StackThread thread([] {});
        thread = StackThread([] {});
      },
      "");
}

}  // namespace
}  // namespace vell

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "foundation/threads/cancel_token.h"

namespace vell {
namespace {

TEST(CancelToken, TokensWithoutASourceNeverAskToStop) {
  const std::function<bool()> emptyFunction;
  const std::stop_token detached;
  const CancelToken tokens[] = {CancelToken{}, CancelToken{nullptr}, CancelToken{emptyFunction},
                                CancelToken{detached}};
  for (const CancelToken& token : tokens) {
    EXPECT_FALSE(static_cast<bool>(token));
    EXPECT_FALSE(token.Cancelled());
  }
}

TEST(CancelToken, FollowsAStopSourceIncludingOneGoneAfterItsRequest) {
  auto source = std::make_unique<std::stop_source>();
  const CancelToken token(source->get_token());
  EXPECT_TRUE(static_cast<bool>(token));
  EXPECT_FALSE(token.Cancelled());
  source->request_stop();
  EXPECT_TRUE(token.Cancelled());
  source.reset();
  EXPECT_TRUE(token.Cancelled()) << "a request outlives its source";
}

TEST(CancelToken, FollowsAJthreadsStopRequestFromTheWorkingThread) {
  std::atomic<bool> sawStop{false};
  std::jthread worker([&](std::stop_token stop) {
    const CancelToken token(stop);
    while (!token.Cancelled()) std::this_thread::yield();
    sawStop = true;
  });
  worker.request_stop();
  worker.join();
  EXPECT_TRUE(sawStop.load());
}

TEST(CancelToken, AsksTheCallersCheckEveryTimeAndCopiesShareWhatItReads) {
  std::atomic<bool> flag{false};
  int calls = 0;
  const CancelToken token([&] {
    ++calls;
    return flag.load();
  });
  const CancelToken copy = token;
  EXPECT_FALSE(token.Cancelled());
  EXPECT_FALSE(copy.Cancelled());
  flag = true;
  EXPECT_TRUE(token.Cancelled());
  EXPECT_TRUE(copy.Cancelled());
  EXPECT_EQ(calls, 4);
}

TEST(CancelToken, AThrowingCheckReachesTheWork) {
  const CancelToken token([]() -> bool { throw std::runtime_error("check failed"); });
  EXPECT_TRUE(static_cast<bool>(token));
  EXPECT_THROW(token.Cancelled(), std::runtime_error);
}

}  // namespace
}  // namespace vell

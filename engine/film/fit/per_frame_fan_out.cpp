#include "engine/film/fit/per_frame_fan_out.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>

#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/fit/partial_selection.h"
#include "foundation/threads/thread_budget.h"

namespace vell {
namespace {

constexpr int kCancelRowStride = 32;

std::atomic<FanOutThreadStartCheck>& StartCheck() {
  static std::atomic<FanOutThreadStartCheck> check(nullptr);
  return check;
}

using ChannelTails = std::array<std::vector<double>, 3>;

// The kept lower tail of each channel of one frame's admitted samples.
void FrameWork(const RollFrameStat& frame, const RollStatisticsSettings& statistics, const EngineCallHooks& hooks,
               bool subtractFloorShift, ChannelTails& slot) {
  const cv::Mat& samples = frame.samples;
  if (samples.empty() || samples.type() != CV_64FC3) return;
  const cv::Mat mask = CollectAnalysisSamples(samples, hooks).mask;
  ChannelTails values;
  for (std::vector<double>& list : values) list.reserve(samples.total());
  const double shift = subtractFloorShift ? frame.floorShift : 0.0;
  for (int y = 0; y < samples.rows; ++y) {
    if (y % kCancelRowStride == 0) ThrowIfFitCancelled(hooks);
    const double* d = samples.ptr<double>(y);
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < samples.cols; ++x, d += 3) {
      if (!m[x]) continue;
      for (std::size_t c = 0; c < 3; ++c) {
        const double v = d[c] - shift;
        if (std::isfinite(v)) values[c].push_back(v);
      }
    }
  }
  const double tail = statistics.tailPercentile / 100.0;
  const double tailShare = std::isfinite(tail) ? std::clamp(tail, 0.0, 1.0) : 0.0;
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double>& list = values[c];
    if (list.empty()) continue;
    const std::size_t m = list.size();
    const double t = InterpolatedPercentile(list, tail);
    slot[c].reserve(std::min(m, static_cast<std::size_t>(std::ceil(tailShare * static_cast<double>(m))) + 2));
    for (double v : list) {
      if (v <= t) slot[c].push_back(v);
    }
  }
}

int WorkerCount(std::size_t frames) {
  const unsigned hardware = std::thread::hardware_concurrency();
  const std::size_t limit = hardware == 0 ? 4 : hardware;
  return static_cast<int>(std::min(frames, limit));
}

}  // namespace

FanOutThreadStartCheck SetFanOutThreadStartCheckForTesting(FanOutThreadStartCheck check) {
  return StartCheck().exchange(check);
}

std::array<double, 3> RunPerFrameParallel(const std::vector<RollFrameStat>& frames,
                                          const std::vector<std::uint8_t>& enabled,
                                          const RollStatisticsSettings& statistics, const EngineCallHooks& hooks,
                                          bool subtractFloorShift) {
  ThrowIfFitCancelled(hooks);
  const std::size_t n = frames.size();
  std::vector<ChannelTails> slots(n);
  ThrowIfFitCancelled(hooks);
  auto frameWork = [&](std::size_t i) {
    if (i >= enabled.size() || enabled[i] == 0) return;
    FrameWork(frames[i], statistics, hooks, subtractFloorShift, slots[i]);
  };

  const int workers = WorkerCount(n);
  if (workers > 1) {
    std::atomic<std::size_t> next(0);
    std::atomic<bool> stop(false);
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&] {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= n || stop.load()) return;
        try {
          ThrowIfFitCancelled(hooks);
          frameWork(i);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failureMutex);
          if (!failure) failure = std::current_exception();
          stop = true;
          return;
        }
      }
    };
    // The calling thread is one of the workers; the others come from the
    // process budget, so a call from a worker pool does not oversubscribe.
    const ExtraThreadLease lease(workers - 1);
    std::optional<std::system_error> startFailure;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(lease.taken()));
    for (int t = 0; t < lease.taken(); ++t) {
      try {
        const FanOutThreadStartCheck check = StartCheck().load();
        if (check != nullptr && !check(t)) throw std::system_error(EAGAIN, std::generic_category());
        threads.emplace_back(work);
      } catch (const std::system_error& error) {
        startFailure.emplace(error.code(), "thread constructor failed");
        stop = true;  // the started threads finish the frames they took
        break;
      }
    }
    if (!startFailure) work();
    for (std::thread& thread : threads) thread.join();
    if (startFailure) throw *startFailure;
    if (failure) std::rethrow_exception(failure);
    ThrowIfFitCancelled(hooks);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      ThrowIfFitCancelled(hooks);
      frameWork(i);
    }
  }

  std::array<double, 3> result{0.0, 0.0, 0.0};
  const double framePercentile = statistics.framePercentile / 100.0;
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double> perFrame;
    for (std::size_t j = 0; j < n; ++j) {
      ThrowIfFitCancelled(hooks);
      if (!slots[j][c].empty()) perFrame.push_back(InterpolatedPercentile(slots[j][c], framePercentile));
    }
    if (!perFrame.empty()) result[c] = InterpolatedPercentile(perFrame, 0.5);
  }
  return result;
}

}  // namespace vell

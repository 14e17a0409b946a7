#include "foundation/threads/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/threads/thread_budget.h"

namespace vell {

int RowBandCount(std::uint64_t pixels, int cap) {
  const std::uint64_t bySize = std::max<std::uint64_t>(pixels / kPixelsPerRowBand, 1);
  std::uint64_t limit = static_cast<std::uint64_t>(HardwareThreadCount());
  if (cap > 0) limit = std::min(limit, static_cast<std::uint64_t>(cap));
  return static_cast<int>(std::min(bySize, limit));
}

void ParallelRows(int rows, int budget, const std::function<void(int firstRow, int endRow)>& body) {
  if (rows <= 0) return;
  const int bands = std::clamp(budget, 1, rows);
  if (bands == 1) {
    body(0, rows);
    return;
  }
  const int base = rows / bands;
  const int taller = rows % bands;
  auto bandStart = [base, taller](int band) { return band * base + std::min(band, taller); };

  std::atomic<int> next(0);
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (int band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
      try {
        body(bandStart(band), bandStart(band + 1));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };

  const ExtraThreadLease lease(bands - 1);
  std::optional<std::system_error> startFailure;
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(lease.taken()));
  for (int i = 0; i < lease.taken(); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error& error) {
      startFailure.emplace(error.code(), "thread constructor failed");
      break;  // the started helpers and this thread take the remaining bands
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  if (startFailure) throw *startFailure;
}

}  // namespace vell

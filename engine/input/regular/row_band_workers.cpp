#include "engine/input/regular/row_band_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vell {
namespace {

constexpr std::uint64_t kPixelsPerBand = 262144;

int HardwareThreads() { return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1); }

std::atomic<int>& HelperBudget() {
  static std::atomic<int> budget(HardwareThreads() - 1);
  return budget;
}

// Up to `wanted` helpers taken from the budget, given back when it goes.
class HelperLease {
 public:
  explicit HelperLease(int wanted) {
    std::atomic<int>& budget = HelperBudget();
    int available = budget.load();
    while (wanted > 0 && available > 0) {
      const int take = std::min(available, wanted);
      if (budget.compare_exchange_weak(available, available - take)) {
        taken_ = take;
        break;
      }
    }
  }
  ~HelperLease() {
    if (taken_ > 0) HelperBudget().fetch_add(taken_);
  }
  HelperLease(const HelperLease&) = delete;
  HelperLease& operator=(const HelperLease&) = delete;
  int taken() const { return taken_; }

 private:
  int taken_ = 0;
};

}  // namespace

int RowBandCount(std::uint64_t pixels) {
  const std::uint64_t bySize = std::max<std::uint64_t>(pixels / kPixelsPerBand, 1);
  return static_cast<int>(std::min<std::uint64_t>(bySize, static_cast<std::uint64_t>(HardwareThreads())));
}

void RunRowBands(int rows, int bands, const std::function<void(int firstRow, int endRow)>& body) {
  if (rows <= 0) return;
  bands = std::clamp(bands, 1, rows);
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

  HelperLease lease(bands - 1);
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(lease.taken()));
  for (int i = 0; i < lease.taken(); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the started helpers and this thread take the remaining bands
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vell

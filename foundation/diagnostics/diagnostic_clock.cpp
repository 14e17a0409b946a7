#include "foundation/diagnostics/diagnostic_clock.h"

#include <chrono>

namespace vell {
namespace {

std::chrono::steady_clock::time_point DiagnosticZero() {
  static const std::chrono::steady_clock::time_point zero = std::chrono::steady_clock::now();
  return zero;
}

}  // namespace

void StartDiagnosticClock() { (void)DiagnosticZero(); }

std::int64_t ElapsedDiagnosticMs() {
  const auto zero = DiagnosticZero();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - zero);
  return static_cast<std::int64_t>(elapsed.count() / 1000000);
}

}  // namespace vell

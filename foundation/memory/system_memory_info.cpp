#include "foundation/memory/system_memory_info.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "foundation/environment_switches.h"
#include "platform/system_memory.h"

namespace vell {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMaxOverrideMiB = 17592186044415ull;  // 2^44 - 1: fits in bytes

// A whole number of MiB from the environment, in bytes; std::nullopt when
// unset, empty, not entirely a decimal number, or out of range.
std::optional<std::uint64_t> OverrideBytes(const char* name) {
  const std::optional<std::string> text = EnvValue(name);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t mib = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, mib, 10);
  if (ec != std::errc() || ptr != end || mib < 1 || mib > kMaxOverrideMiB) return std::nullopt;
  return mib << 20;
}

}  // namespace

SystemMemoryInfo ResolveSystemMemoryInfo(std::uint64_t measuredTotal, std::uint64_t measuredAvailable) {
  SystemMemoryInfo info{measuredTotal, measuredAvailable, kSystemMemoryFromHost};
  if (info.totalBytes == 0 || info.availableBytes == 0 || info.availableBytes > info.totalBytes) {
    info = {8 * kGiB, 4 * kGiB, kSystemMemoryFallback};
  }
  const auto total = OverrideBytes("KESTRINE_DIAGNOSTIC_MEMORY_TOTAL_MIB");
  const auto available = OverrideBytes("KESTRINE_DIAGNOSTIC_MEMORY_AVAILABLE_MIB");
  if (!total && !available) return info;
  if (total) info.totalBytes = *total;
  if (available) info.availableBytes = *available;
  if (std::min(info.totalBytes, info.availableBytes) == 0) info.availableBytes = 4 * kGiB;
  info.availableBytes = std::min(info.availableBytes, info.totalBytes);
  info.source = kSystemMemoryFromOverride;
  return info;
}

SystemMemoryInfo ReadSystemMemoryInfo() {
  const MeasuredMemory measured = MeasureSystemMemory();
  return ResolveSystemMemoryInfo(measured.totalBytes, measured.availableBytes);
}

}  // namespace vell

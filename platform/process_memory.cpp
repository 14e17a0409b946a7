#include "platform/process_memory.h"

#include <malloc.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vell {
namespace {

// "Key:   <n> kB" on its own line, in bytes; false when missing or malformed.
bool StatusBytes(std::string_view text, std::string_view key, std::uint64_t& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || ptr == line.data()) return false;
    std::string_view unit(ptr, static_cast<std::size_t>(line.data() + line.size() - ptr));
    while (!unit.empty() && (unit.back() == '\r' || unit.back() == ' ')) unit.remove_suffix(1);
    std::uint64_t scale = 1;
    if (unit == " kB") {
      scale = 1024;
    } else if (!unit.empty()) {
      return false;
    }
    if (value > UINT64_MAX / scale) return false;
    out = value * scale;
    return true;
  }
  return false;
}

std::uint64_t AllocatorSystemBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.arena + info.hblkhd;
}

}  // namespace

ProcessMemoryUsage ParseProcessStatus(std::string_view text) {
  ProcessMemoryUsage usage;
  if (!StatusBytes(text, "VmRSS", usage.residentBytes)) return {};
  StatusBytes(text, "VmHWM", usage.peakResidentBytes);
  StatusBytes(text, "RssAnon", usage.footprintBytes);
  usage.available = true;
  return usage;
}

ProcessMemoryUsage ReadProcessMemoryUsage() {
  std::ifstream in("/proc/self/status", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseProcessStatus(text.str());
}

std::uint64_t ReleaseFreeAllocatorMemory() {
  const std::uint64_t before = AllocatorSystemBytes();
  malloc_trim(0);
  const std::uint64_t after = AllocatorSystemBytes();
  return before > after ? before - after : 0;
}

}  // namespace vell

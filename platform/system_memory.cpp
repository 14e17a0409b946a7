#include "platform/system_memory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace vell {
namespace {

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The text after "key:" (meminfo) or "key " (memory.stat) on its line.
std::optional<std::string_view> FieldText(std::string_view text, std::string_view key, char separator) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == separator) {
      return Trim(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

// "key: <number> kB" in meminfo, in bytes; 0 when missing.
std::uint64_t MeminfoBytes(std::string_view text, std::string_view key) {
  auto rest = FieldText(text, key, ':');
  if (!rest) return 0;
  std::uint64_t unit = 1;
  if (rest->size() > 3 && rest->substr(rest->size() - 3) == " kB") {
    unit = 1024;
    *rest = Trim(rest->substr(0, rest->size() - 3));
  }
  const auto value = ParseUnsigned(*rest);
  return value ? SaturatingMul(*value, unit) : 0;
}

// The process's cgroup v2 path ("0::<path>" in /proc/self/cgroup).
std::optional<std::string> UnifiedCgroupPath(const std::string& procRoot) {
  const auto text = ReadSmallFile(procRoot + "/self/cgroup");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("0::/", 0) == 0) return line.substr(3);
  }
  return std::nullopt;
}

}  // namespace

MeasuredMemory ParseMeminfo(std::string_view text) {
  return {MeminfoBytes(text, "MemTotal"), MeminfoBytes(text, "MemAvailable")};
}

std::optional<std::uint64_t> ParseCgroupMemoryLimit(std::string_view text) {
  text = Trim(text);
  if (text == "max") return std::nullopt;
  return ParseUnsigned(text);
}

MeasuredMemory MeasureSystemMemoryAt(const std::string& procRoot, const std::string& cgroupRoot) {
  MeasuredMemory memory;
  if (const auto meminfo = ReadSmallFile(procRoot + "/meminfo")) memory = ParseMeminfo(*meminfo);

  const auto path = UnifiedCgroupPath(procRoot);
  if (!path || path->find("/..") != std::string::npos) return memory;
  // Walk from the process's cgroup up to the root: every level's limit binds.
  std::string relative = *path;
  while (relative.size() > 1 && relative.back() == '/') relative.pop_back();
  for (;;) {
    const std::string dir = cgroupRoot + (relative == "/" ? std::string() : relative);
    const auto maxText = ReadSmallFile(dir + "/memory.max");
    const auto limit = maxText ? ParseCgroupMemoryLimit(*maxText) : std::nullopt;
    if (limit) {
      memory.totalBytes = memory.totalBytes == 0 ? *limit : std::min(memory.totalBytes, *limit);
      // What this level still has room for; inactive file cache is reclaimable.
      std::uint64_t used = 0;
      if (const auto current = ReadSmallFile(dir + "/memory.current")) {
        used = ParseUnsigned(Trim(*current)).value_or(0);
        if (const auto stat = ReadSmallFile(dir + "/memory.stat")) {
          const auto inactive = FieldText(*stat, "inactive_file", ' ');
          const std::uint64_t inactiveFile = inactive ? ParseUnsigned(*inactive).value_or(0) : 0;
          used = used > inactiveFile ? used - inactiveFile : 0;
        }
      }
      const std::uint64_t headroom = *limit > used ? *limit - used : 0;
      memory.availableBytes = memory.availableBytes == 0 ? headroom : std::min(memory.availableBytes, headroom);
    }
    if (relative == "/") break;
    const std::size_t slash = relative.find_last_of('/');
    relative = slash == 0 ? "/" : relative.substr(0, slash);
  }
  return memory;
}

MeasuredMemory MeasureSystemMemory() { return MeasureSystemMemoryAt("/proc", "/sys/fs/cgroup"); }

}  // namespace vell

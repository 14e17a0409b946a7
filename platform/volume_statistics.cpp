#include "platform/volume_statistics.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace vell::platform {
namespace {

std::string DecodeMountText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = line.find(' ', start);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string MountSourceOfDevice(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    const std::size_t end = mountinfo.find('\n', start);
    const std::string_view line =
        mountinfo.substr(start, (end == std::string_view::npos ? mountinfo.size() : end) - start);
    start = end == std::string_view::npos ? mountinfo.size() : end + 1;
    // "<id> <parent> <major:minor> <root> <mount point> <options> [tags] - <type> <source> <super options>"
    const auto fields = SplitFields(line);
    if (fields.size() < 3 || fields[2] != wanted) continue;
    for (std::size_t i = 3; i + 2 < fields.size(); ++i) {
      if (fields[i] == "-") return DecodeMountText(fields[i + 2]);
    }
  }
  return {};
}

std::string VolumeIdOfSource(const std::string& source, const std::filesystem::path& by_uuid_directory) {
  if (source.empty() || source.front() != '/') return source;
  std::error_code ec;
  const std::filesystem::path device = std::filesystem::canonical(source, ec);
  if (ec) return source;
  for (const auto& entry : std::filesystem::directory_iterator(by_uuid_directory, ec)) {
    std::error_code entry_ec;
    if (std::filesystem::canonical(entry.path(), entry_ec) == device && !entry_ec) {
      std::string uuid = entry.path().filename().string();
      for (char& c : uuid) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return "uuid:" + uuid;
    }
  }
  return source;
}

bool QueryVolumeStatistics(const std::filesystem::path& path, VolumeStatistics* out, int* error_number) {
  if (!out) return false;
  std::filesystem::path probe = path;
  struct statvfs vfs {};
  int failure = 0;
  while (true) {
    if (::statvfs(probe.c_str(), &vfs) == 0) {
      failure = 0;
      break;
    }
    failure = errno;
    if (failure != ENOENT || !probe.has_relative_path()) break;
    std::filesystem::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  if (failure != 0) {
    if (error_number) *error_number = failure;
    return false;
  }
  VolumeStatistics stats;
  stats.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  stats.capacityBytes = static_cast<std::uint64_t>(vfs.f_blocks) * static_cast<std::uint64_t>(vfs.f_frsize);
  stats.availableBytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  struct stat st {};
  if (::stat(probe.c_str(), &st) == 0) {
    const std::string source =
        MountSourceOfDevice(ReadWholeFile("/proc/self/mountinfo"), major(st.st_dev), minor(st.st_dev));
    stats.volumeId = VolumeIdOfSource(source);
  }
  *out = std::move(stats);
  return true;
}

}  // namespace vell::platform

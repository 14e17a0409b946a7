#include "foundation/files/durable_file_conventions.h"

#include <sys/stat.h>

#include <system_error>

namespace vell {

void SetErrorText(std::string* out, std::string_view text) noexcept {
  if (out == nullptr) return;
  try {
    out->assign(text.data(), text.size());
  } catch (...) {
  }
}

void SetErrorOut(std::string* out, const char* text) {
  if (out == nullptr) return;
  *out = text != nullptr ? text : "";
}

std::optional<FileIdentity> IdentityFromStat(const struct stat& st) {
  const bool is_dir = S_ISDIR(st.st_mode);
  if (!is_dir && !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_dev == 0 || st.st_ino == 0) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::int64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.reserved = 0;
  id.is_directory = is_dir;
  return id;
}

std::optional<FileIdentity> IdentityFromDescriptor(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityFromStat(st);
}

namespace {

std::string Hex(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), kDigits[value & 0xf]);
    value >>= 4;
  }
  return out;
}

}  // namespace

std::string FormatFileIdentity(const FileIdentity& identity) {
  return Hex(static_cast<std::uint64_t>(identity.device)) + ":" + Hex(identity.inode);
}

std::optional<std::filesystem::path> CanonicalizePrivatePath(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || absolute.empty()) return std::nullopt;
  std::filesystem::path normal = absolute.lexically_normal();
  for (const auto& component : normal) {
    if (component == "..") return std::nullopt;
  }
  return normal;
}

bool IsPlainChildName(const std::filesystem::path& name) {
  if (name.empty() || name.has_root_path()) return false;
  const std::string& text = name.native();
  if (text == "." || text == "..") return false;
  if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos) return false;
  return name == name.filename();
}

}  // namespace vell

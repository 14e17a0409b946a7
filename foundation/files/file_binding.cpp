#include "foundation/files/file_binding.h"

#include <sys/stat.h>

#include <system_error>

#include "foundation/files/anchored_path_walk.h"

namespace vell {

bool CaptureFileBinding(const std::filesystem::path& path, std::optional<FileBinding>* out,
                        std::string* error) {
  if (out == nullptr) {
    SetErrorText(error, "missing file binding output");
    return false;
  }
  try {
    out->reset();
    auto canonical = CanonicalizePrivatePath(path);
    if (!canonical || !IsPlainChildName(canonical->filename())) {
      SetErrorText(error, "invalid file binding path");
      return false;
    }
    AnchoredDirectoryPtr parent = OpenAnchoredDirectory(canonical->parent_path(), false, nullptr, error);
    if (!parent || !VerifyDirectoryAnchor(parent, error)) return false;
    bool exists = false;
    AnchoredHandlePtr object = OpenAnchoredChild(parent, canonical->filename(), false, false, false, &exists);
    if (!object) {
      if (!exists && VerifyDirectoryAnchor(parent)) return true;
      SetErrorText(error, "unsafe file binding");
      return false;
    }
    FileBinding binding{*canonical, object->identity, parent, object};
    if (!ValidateFileBinding(binding, error)) return false;
    *out = std::move(binding);
    return true;
  } catch (...) {
    SetErrorText(error, "capture file binding failed");
    return false;
  }
}

bool ValidateFileBinding(const FileBinding& binding, std::string* error) {
  try {
    if (!binding.parent || !binding.object || binding.object->identity != binding.identity ||
        !VerifyReservedDirectory(binding.parent, binding.path.parent_path())) {
      SetErrorText(error, "file binding parent changed");
      return false;
    }
    AnchoredHandlePtr again = OpenAnchoredChild(binding.parent, binding.path.filename(), false, false, false);
    if (!again || again->identity != binding.identity) {
      SetErrorText(error, "file binding object changed");
      return false;
    }
    return true;
  } catch (...) {
    SetErrorText(error, "validate file binding failed");
    return false;
  }
}

bool CaptureExistingFileBinding(const std::filesystem::path& path, std::optional<FileBinding>* out,
                                std::string* error) {
  if (out == nullptr) {
    SetErrorText(error, "missing file binding output");
    return false;
  }
  std::string local;
  if (CaptureFileBinding(path, out, &local) && out->has_value()) return true;
  SetErrorText(error, local);
  return false;
}

std::optional<FileStamp> CaptureFileStamp(const std::filesystem::path& path) {
  try {
    std::optional<FileBinding> binding;
    if (!CaptureFileBinding(path, &binding, nullptr) || !binding) return std::nullopt;
    struct stat st {};
    if (::fstat(binding->object->fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    if (!ValidateFileBinding(*binding)) return std::nullopt;
    FileStamp stamp;
    stamp.identity = binding->identity;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return stamp;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FileIdentity> CaptureEntryIdentity(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec) return std::nullopt;
    if (status.type() == std::filesystem::file_type::regular) {
      std::optional<FileBinding> binding;
      if (!CaptureFileBinding(path, &binding, nullptr) || !binding) return std::nullopt;
      return binding->identity;
    }
    if (status.type() == std::filesystem::file_type::directory) {
      AnchoredDirectoryPtr directory = OpenAnchoredDirectory(path, false, nullptr, nullptr);
      if (!directory) return std::nullopt;
      AnchoredDirectoryPtr again = OpenAnchoredDirectory(directory->path, false, nullptr, nullptr);
      if (!again || again->identity != directory->identity) return std::nullopt;
      return directory->identity;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vell

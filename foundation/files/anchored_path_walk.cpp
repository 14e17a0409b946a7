#include "foundation/files/anchored_path_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/text_format.h"

namespace vell {
namespace {

// One missing component in staged mode: make it under a private name, seal it
// under a publish name and publish it under its final name. Returns the
// directory now under the final name; `text` receives the failure text.
AnchoredDirectoryPtr CreateStagedComponent(const AnchoredDirectoryPtr& current,
                                           const std::filesystem::path& component,
                                           std::vector<CreatedEntryGuard>& recorded,
                                           std::string& text) {
  std::optional<std::filesystem::path> private_name;
  AnchoredDirectoryPtr made;
  for (int attempt = 0; attempt < 32; ++attempt) {
    auto candidate = MakeRandomEntryName(".kestrine-private-");
    if (!candidate) break;
    bool created = false;
    made = OpenAnchoredSubdirectory(current, *candidate, true, &created);
    if (!created) continue;
    if (!made) {
      text = "private directory identity changed during create";
      return nullptr;
    }
    private_name = candidate;
    break;
  }
  if (!private_name) {
    text = "private directory name allocation exhausted";
    return nullptr;
  }
  CreatedEntryGuard private_guard(current->path / *private_name, made->identity, current,
                                  *private_name, nullptr, made);
  auto publish_name = MakeRandomEntryName(".kestrine-publish-");
  if (!publish_name) {
    text = "private directory publication name allocation failed";
    return nullptr;
  }
  CreatedEntryGuard publish_guard(current->path / *publish_name, made->identity, current,
                                  *publish_name, nullptr, made);
  int sealed = RenameExclusive(current, *private_name, *publish_name);
  if (sealed != 0) {
    text = sealed == 2 ? "atomic directory source sealing unsupported" : "atomic directory source sealing failed";
    return nullptr;
  }
  private_guard.Dismiss();
  AnchoredDirectoryPtr staged = OpenAnchoredSubdirectory(current, *publish_name, false);
  if (!staged || staged->identity != made->identity) {
    publish_guard.Dismiss();
    FlushAnchoredDirectory(current);
    text = "private directory source identity changed";
    return nullptr;
  }
  CreatedEntryGuard final_guard(current->path / component, made->identity, current, component,
                                nullptr, made);
  int published = RenameExclusive(current, *publish_name, component);
  if (published == 1) {
    // Someone else made the directory meanwhile: use theirs, drop ours.
    final_guard.Dismiss();
    AnchoredDirectoryPtr existing = OpenAnchoredSubdirectory(current, component, false);
    publish_guard.Rollback();
    return existing;
  }
  if (published != 0) {
    text = published == 2 ? "atomic directory publication unsupported" : "atomic directory publication failed";
    return nullptr;
  }
  publish_guard.Dismiss();
  AnchoredDirectoryPtr reopened = OpenAnchoredSubdirectory(current, component, false);
  if (!reopened || reopened->identity != made->identity) {
    text = "published directory identity changed";
    return nullptr;
  }
  if (!FlushAnchoredDirectory(current, &text)) return nullptr;
  recorded.push_back(std::move(final_guard));
  return reopened;
}

}  // namespace

AnchoredDirectoryPtr OpenAnchoredDirectory(const std::filesystem::path& path, bool create,
                                           std::vector<CreatedEntryGuard>* guards,
                                           std::string* error, int creation_mode) {
  std::vector<CreatedEntryGuard> recorded;
  try {
    auto canonical = CanonicalizePrivatePath(path);
    if (!canonical) {
      SetErrorText(error, "invalid anchored directory path");
      return nullptr;
    }
    std::vector<std::filesystem::path> components;
    for (const auto& part : canonical->relative_path()) {
      if (part.empty() || part == ".") continue;
      components.push_back(part);
    }
    recorded.reserve(components.size());
    if (guards) guards->reserve(guards->size() + components.size());

    int root_fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto root_identity = root_fd >= 0 ? IdentityFromDescriptor(root_fd) : std::nullopt;
    if (!root_identity) {
      if (root_fd >= 0) ::close(root_fd);
      SetErrorText(error, "open anchored filesystem root failed");
      return nullptr;
    }
    AnchoredDirectoryPtr current = std::make_shared<AnchoredDirectory>(root_fd, "/", *root_identity);

    int counter = 0;
    for (const auto& component : components) {
      ++counter;
      AnchoredDirectoryPtr next = OpenAnchoredSubdirectory(current, component, false);
      if (next) {
        current = std::move(next);
        continue;
      }
      const int open_errno = errno;
      std::string text;
      if (create && creation_mode == kCreateDirect) {
        bool created = false;
        next = OpenAnchoredSubdirectory(current, component, true, &created);
        if (created && next) {
          recorded.emplace_back(current->path / component, next->identity, current, component,
                                nullptr, next);
          if (!FlushAnchoredDirectory(current, &text)) next.reset();
        } else if (!created) {
          // Typically another process made it meanwhile. When the entry
          // there is unsafe (a link, a file), the component text below names it.
          next = OpenAnchoredSubdirectory(current, component, false);
        }
        if (!next && created && text.empty()) text = "exclusive directory creation or identity verification failed";
      } else if (create) {
        next = CreateStagedComponent(current, component, recorded, text);
      }
      if (!next) {
        if (text.empty()) {
          text = "unsafe or unavailable directory component (component=" + FormatInteger(counter) +
                 ", errno=" + FormatInteger(open_errno) + ")";
        }
        RollbackCreatedEntries(recorded);
        SetErrorText(error, text);
        return nullptr;
      }
      current = std::move(next);
    }
    if (guards) {
      for (auto& guard : recorded) guards->push_back(std::move(guard));
    } else {
      for (auto& guard : recorded) guard.Dismiss();
    }
    recorded.clear();
    return current;
  } catch (...) {
    RollbackCreatedEntries(recorded);
    SetErrorText(error, "anchored directory traversal failed");
    return nullptr;
  }
}

AnchoredDirectoryPtr EnsureAnchoredDirectory(const std::filesystem::path& path,
                                             std::vector<CreatedEntryGuard>* guards,
                                             std::string* error, int creation_mode) {
  std::vector<CreatedEntryGuard> mine;
  try {
    AnchoredDirectoryPtr directory = OpenAnchoredDirectory(path, true, &mine, error, creation_mode);
    if (!directory) return nullptr;
    if (!VerifyDirectoryAnchor(directory, error)) {
      directory.reset();
      RollbackCreatedEntries(mine);
      return nullptr;
    }
    if (guards) {
      for (auto& guard : mine) guards->push_back(std::move(guard));
    } else {
      for (auto& guard : mine) guard.Dismiss();
    }
    return directory;
  } catch (...) {
    RollbackCreatedEntries(mine);
    SetErrorText(error, "anchored directory traversal failed");
    return nullptr;
  }
}

bool VerifyDirectoryAnchor(const AnchoredDirectoryPtr& directory, std::string* error) {
  if (!directory) {
    SetErrorText(error, "missing retained directory anchor");
    return false;
  }
  AnchoredDirectoryPtr reopened = OpenAnchoredDirectory(directory->path, false, nullptr, error);
  if (!reopened) return false;
  if (reopened->identity != directory->identity) {
    SetErrorText(error, "retained directory path identity changed");
    return false;
  }
  return true;
}

bool VerifyReservedDirectory(const AnchoredDirectoryPtr& reserved, const std::filesystem::path& path,
                             std::string* error) {
  AnchoredDirectoryPtr opened = OpenAnchoredDirectory(path, false, nullptr, error);
  if (!opened) return false;
  if (!VerifyDirectoryAnchor(opened, error)) return false;
  if (!reserved) return false;
  if (opened->identity != reserved->identity) {
    SetErrorText(error, "reserved directory identity changed");
    return false;
  }
  return true;
}

}  // namespace vell

#include "foundation/files/authority_metadata.h"

#include <cerrno>
#include <sys/stat.h>

#include <algorithm>

#include "platform/file_attributes.h"

namespace vell {
namespace {

constexpr std::size_t kNameListLimit = 1048576;
constexpr std::size_t kMaxNames = 1024;
constexpr std::size_t kValueLimit = 1048576;
constexpr std::size_t kTotalLimit = 4194304;
constexpr std::size_t kAclLimit = 65536;

struct Access {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  bool operator==(const Access&) const = default;
};

Access AccessOf(const struct stat& st) { return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)}; }

struct Snapshot {
  bool ok = false;
  Access access;
  std::vector<AuthorityAttribute> attributes;
  bool attributes_supported = true;
  std::vector<unsigned char> acl;
  bool acl_supported = true;
};

Snapshot TakeSnapshot(int fd) {
  Snapshot s;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return s;
  s.access = AccessOf(st);
  if (!ReadAuthorityExtendedAttributes(fd, &s.attributes, &s.attributes_supported)) return s;
  if (!ReadAuthorityAcl(fd, &s.acl, &s.acl_supported)) return s;
  s.ok = true;
  return s;
}

}  // namespace

bool ReadAuthorityExtendedAttributes(int fd, std::vector<AuthorityAttribute>* out, bool* supported,
                                     std::string* error) {
  std::vector<AuthorityAttribute> local;
  std::vector<AuthorityAttribute>& list = out ? *out : local;
  list.clear();
  bool local_supported = true;
  bool& is_supported = supported ? *supported : local_supported;
  is_supported = true;
  ssize_t length = platform::ListAttributes(fd, nullptr, 0);
  if (length < 0) {
    if (platform::IsAttributeUnsupportedErrno(errno)) {
      is_supported = false;
      return true;
    }
    SetErrorText(error, "list authority extended attributes failed");
    return false;
  }
  if (static_cast<std::size_t>(length) > kNameListLimit) {
    SetErrorText(error, "authority extended-attribute list exceeds limit");
    return false;
  }
  std::vector<char> names(static_cast<std::size_t>(length));
  if (length > 0 && platform::ListAttributes(fd, names.data(), names.size()) != length) {
    SetErrorText(error, "authority extended-attribute list changed");
    return false;
  }
  std::size_t total = names.size();
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < names.size()) {
    auto end = std::find(names.begin() + static_cast<std::ptrdiff_t>(at), names.end(), '\0');
    if (end == names.end() || end == names.begin() + static_cast<std::ptrdiff_t>(at) || ++count > kMaxNames) {
      SetErrorText(error, "invalid authority extended-attribute list");
      return false;
    }
    std::string name(names.data() + at, static_cast<std::size_t>(end - names.begin()) - at);
    at = static_cast<std::size_t>(end - names.begin()) + 1;
    if (platform::IsUntouchableAttribute(name)) continue;
    ssize_t size = platform::GetAttribute(fd, name.c_str(), nullptr, 0);
    if (size < 0 || static_cast<std::size_t>(size) > kValueLimit ||
        total + static_cast<std::size_t>(size) > kTotalLimit) {
      SetErrorText(error, "authority extended attribute exceeds limit");
      return false;
    }
    total += static_cast<std::size_t>(size);
    AuthorityAttribute attribute{std::move(name), std::vector<unsigned char>(static_cast<std::size_t>(size))};
    ssize_t got = platform::GetAttribute(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size());
    if (got != size) {
      SetErrorText(error, "authority extended attribute changed");
      return false;
    }
    list.push_back(std::move(attribute));
  }
  std::sort(list.begin(), list.end(),
            [](const AuthorityAttribute& a, const AuthorityAttribute& b) { return a.name < b.name; });
  return true;
}

bool ReadAuthorityAcl(int fd, std::vector<unsigned char>* out, bool* supported, std::string* error) {
  std::vector<unsigned char> local;
  std::vector<unsigned char>& bytes = out ? *out : local;
  bytes.clear();
  bool local_supported = true;
  bool& is_supported = supported ? *supported : local_supported;
  is_supported = true;
  ssize_t size = platform::GetAttribute(fd, platform::kAccessAclAttribute, nullptr, 0);
  if (size < 0) {
    if (errno == ENODATA) return true;
    if (platform::IsAttributeUnsupportedErrno(errno)) {
      is_supported = false;
      return true;
    }
    SetErrorText(error, "read authority ACL failed");
    return false;
  }
  if (static_cast<std::size_t>(size) > kAclLimit) {
    SetErrorText(error, "authority ACL exceeds limit");
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  if (platform::GetAttribute(fd, platform::kAccessAclAttribute, bytes.data(), bytes.size()) != size) {
    bytes.clear();
    SetErrorText(error, "serialize authority ACL failed");
    return false;
  }
  return true;
}

bool ApplyAuthorityExtendedAttributes(int fd, const std::vector<AuthorityAttribute>& source,
                                      bool source_supported, std::string* error) {
  std::vector<AuthorityAttribute> current;
  bool supported = true;
  if (!ReadAuthorityExtendedAttributes(fd, &current, &supported, error)) return false;
  if (supported != source_supported) {
    SetErrorText(error, "authority extended-attribute support changed");
    return false;
  }
  if (!supported) return true;
  auto find = [](const std::vector<AuthorityAttribute>& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(), [&](const AuthorityAttribute& a) { return a.name == name; });
  };
  for (const auto& attribute : current) {
    if (find(source, attribute.name) == source.end() &&
        platform::RemoveAttribute(fd, attribute.name.c_str()) != 0) {
      SetErrorText(error, "remove replacement extended attribute failed");
      return false;
    }
  }
  for (const auto& attribute : source) {
    auto have = find(current, attribute.name);
    if (have != current.end() && have->value == attribute.value) continue;
    if (platform::SetAttribute(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size()) != 0) {
      SetErrorText(error, "preserve authority extended attribute failed");
      return false;
    }
  }
  return true;
}

bool ApplyAuthorityAcl(int fd, const std::vector<unsigned char>& source, bool source_supported,
                       std::string* error) {
  std::vector<unsigned char> current;
  bool supported = true;
  if (!ReadAuthorityAcl(fd, &current, &supported, error)) return false;
  if (supported != source_supported) {
    SetErrorText(error, "authority ACL support changed");
    return false;
  }
  if (!supported) return true;
  if (source.empty()) {
    if (current.empty()) return true;
    if (platform::RemoveAttribute(fd, platform::kAccessAclAttribute) != 0 && errno != ENODATA) {
      SetErrorText(error, "remove replacement ACL failed");
      return false;
    }
    return true;
  }
  if (platform::SetAttribute(fd, platform::kAccessAclAttribute, source.data(), source.size()) != 0) {
    SetErrorText(error, errno == EINVAL ? "decode authority ACL failed" : "preserve authority ACL failed");
    return false;
  }
  return true;
}

bool PreserveAuthorityMetadata(const AnchoredHandlePtr& source, const AnchoredHandlePtr& replacement,
                               std::string* error) {
  try {
    if (!source || !replacement) {
      SetErrorText(error, "missing authority metadata handle");
      return false;
    }
    struct stat source_st {}, replacement_st {};
    if (::fstat(source->fd, &source_st) != 0 || ::fstat(replacement->fd, &replacement_st) != 0) {
      SetErrorText(error, "read authority metadata failed");
      return false;
    }
    const Access first = AccessOf(source_st);
    std::vector<AuthorityAttribute> attributes;
    bool attributes_supported = true;
    std::vector<unsigned char> acl;
    bool acl_supported = true;
    if (!ReadAuthorityExtendedAttributes(source->fd, &attributes, &attributes_supported, error)) return false;
    if (!ReadAuthorityAcl(source->fd, &acl, &acl_supported, error)) return false;
    if ((replacement_st.st_uid != first.uid || replacement_st.st_gid != first.gid) &&
        platform::ChangeOwner(replacement->fd, first.uid, first.gid) != 0) {
      SetErrorText(error, "preserve authority owner failed");
      return false;
    }
    if (platform::ChangeMode(replacement->fd, first.mode) != 0) {
      SetErrorText(error, "preserve authority mode failed");
      return false;
    }
    if (!ApplyAuthorityExtendedAttributes(replacement->fd, attributes, attributes_supported, error)) return false;
    if (!ApplyAuthorityAcl(replacement->fd, acl, acl_supported, error)) return false;

    const Snapshot source_now = TakeSnapshot(source->fd);
    const Snapshot replacement_now = TakeSnapshot(replacement->fd);
    const char* difference = nullptr;
    if (source_now.ok && source_now.access != first) {
      difference = "authority metadata readback changed: source access";
    } else if (replacement_now.ok && replacement_now.access != first) {
      difference = "authority metadata readback changed: replacement access";
    } else if (source_now.ok && (source_now.attributes != attributes ||
                                 source_now.attributes_supported != attributes_supported)) {
      difference = "authority metadata readback changed: source attributes";
    } else if (replacement_now.ok && (replacement_now.attributes != attributes ||
                                      replacement_now.attributes_supported != attributes_supported)) {
      difference = "authority metadata readback changed: replacement attributes";
    } else if (source_now.ok && (source_now.acl != acl || source_now.acl_supported != acl_supported)) {
      difference = "authority metadata readback changed: source ACL";
    } else if (replacement_now.ok && (replacement_now.acl != acl || replacement_now.acl_supported != acl_supported)) {
      difference = "authority metadata readback changed: replacement ACL";
    } else if (!source_now.ok || !replacement_now.ok) {
      difference = "authority metadata readback changed";
    }
    if (difference != nullptr) {
      SetErrorText(error, difference);
      return false;
    }
    return FlushAnchoredFile(replacement, error);
  } catch (...) {
    SetErrorText(error, "prepare authority metadata failed");
    return false;
  }
}

}  // namespace vell

// Extended attributes and POSIX access ACLs for authority metadata tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vell::durable_test_acl {

inline void SetAttribute(const std::filesystem::path& path, const char* name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << name;
}

// Access ACL: owner rw, the named user r, owning group r, mask r, others none.
inline std::vector<unsigned char> AccessAclBytes(std::uint32_t named_user) {
  std::vector<unsigned char> bytes{2, 0, 0, 0};
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<unsigned char>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<unsigned char>(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(id >> (8 * i)));
  };
  entry(0x01, 6, 0xffffffffu);
  entry(0x02, 4, named_user);
  entry(0x04, 4, 0xffffffffu);
  entry(0x10, 4, 0xffffffffu);
  entry(0x20, 0, 0xffffffffu);
  return bytes;
}

inline void SetAccessAcl(const std::filesystem::path& path, std::uint32_t named_user) {
  auto bytes = AccessAclBytes(named_user);
  ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0);
}

}  // namespace vell::durable_test_acl

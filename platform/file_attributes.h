// Descriptor-based calls for a file's authority metadata: owner, mode,
// extended attributes and the POSIX access ACL (kept by Linux in the
// "system.posix_acl_access" attribute in its external byte form).
//
// Every call returns like the system call it wraps (-1 with errno set on
// failure). Seam points: "fchown", "fchmod", "flistxattr", "fgetxattr",
// "fsetxattr", "fremovexattr".
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace vell::platform {

inline constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

int ChangeOwner(int fd, uid_t uid, gid_t gid);
int ChangeMode(int fd, mode_t mode);

ssize_t ListAttributes(int fd, char* buffer, std::size_t size);
ssize_t GetAttribute(int fd, const char* name, void* buffer, std::size_t size);
int SetAttribute(int fd, const char* name, const void* value, std::size_t size);
int RemoveAttribute(int fd, const char* name);

// Attributes the metadata copy leaves alone: the security namespace belongs
// to the system's security modules, and the system namespace holds the ACLs
// that are handled as ACLs.
bool IsUntouchableAttribute(std::string_view name);

// Errors by which a file system says it keeps no extended attributes.
bool IsAttributeUnsupportedErrno(int error_number);

}  // namespace vell::platform

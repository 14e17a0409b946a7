// Authority metadata of a file: owner, group, permission bits, extended
// attributes and access control list. The atomic replacement gives a new
// file the metadata of the file it replaces and proves the result, working
// only on descriptors.
//
// Attributes of the security and system namespaces are never read, copied
// or removed as attributes; the access ACL (kept by Linux in
// "system.posix_acl_access") is carried over as the ACL.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/files/anchored_directory.h"

namespace vell {

struct AuthorityAttribute {
  std::string name;
  std::vector<unsigned char> value;

  bool operator==(const AuthorityAttribute&) const = default;
};

// Gives `replacement` the owner, group, mode, attributes and ACL of `source`
// and reads both back; flushes the replacement on success.
bool PreserveAuthorityMetadata(const AnchoredHandlePtr& source, const AnchoredHandlePtr& replacement,
                               std::string* error = nullptr);

// The attributes of `fd`, sorted by name, within the size limits;
// `supported` false on a volume without extended attributes.
bool ReadAuthorityExtendedAttributes(int fd, std::vector<AuthorityAttribute>* out, bool* supported,
                                     std::string* error = nullptr);

// The access ACL of `fd` in its external byte form, empty when the file has
// none; `supported` false on a volume without ACLs.
bool ReadAuthorityAcl(int fd, std::vector<unsigned char>* out, bool* supported, std::string* error = nullptr);

// Makes the attributes of `fd` equal to `source` (removing the others).
bool ApplyAuthorityExtendedAttributes(int fd, const std::vector<AuthorityAttribute>& source,
                                      bool source_supported, std::string* error = nullptr);

// Sets the ACL of `fd` to `source` (removing the ACL when the source has none).
bool ApplyAuthorityAcl(int fd, const std::vector<unsigned char>& source, bool source_supported,
                       std::string* error = nullptr);

}  // namespace vell

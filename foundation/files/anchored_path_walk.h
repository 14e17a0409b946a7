// Opening a path as an anchored directory: a walk from "/" that refuses every
// symbolic link and can create missing directories, either directly or under
// a private staging name published with an exclusive rename.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/anchored_directory.h"
#include "foundation/files/created_entry_guard.h"

namespace vell {

// Creation modes of the walk.
inline constexpr int kCreateStaged = 0;  // ".kestrine-private-" staging, then exclusive publish
inline constexpr int kCreateDirect = 1;  // mkdirat under the final name

// Opens `path` component by component from "/". With `create`, missing
// directories are made in `creation_mode` and their guards are appended to
// `guards` (in creation order) or, without a list, dismissed so that they
// stay. A failed walk removes what it created, last first. A component that
// cannot be opened safely gives "unsafe or unavailable directory component
// (component=<n>, errno=<e>)".
AnchoredDirectoryPtr OpenAnchoredDirectory(const std::filesystem::path& path, bool create,
                                           std::vector<CreatedEntryGuard>* guards,
                                           std::string* error, int creation_mode = kCreateStaged);

// OpenAnchoredDirectory with create, then VerifyDirectoryAnchor. On a failed
// verification the directories this call made are removed again and the list
// is left as it was.
AnchoredDirectoryPtr EnsureAnchoredDirectory(const std::filesystem::path& path,
                                             std::vector<CreatedEntryGuard>* guards,
                                             std::string* error, int creation_mode = kCreateDirect);

// Whether the directory's recorded path still names it.
// Texts: "missing retained directory anchor", "retained directory path identity changed".
bool VerifyDirectoryAnchor(const AnchoredDirectoryPtr& directory, std::string* error = nullptr);

// Whether `path` still names the directory reserved earlier.
// Text: "reserved directory identity changed" (an empty reservation gives no text).
bool VerifyReservedDirectory(const AnchoredDirectoryPtr& reserved, const std::filesystem::path& path,
                             std::string* error = nullptr);

}  // namespace vell

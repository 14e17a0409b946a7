// Removal of the working entries that an interrupted operation (a crash or a
// killed process) left beside the user's files: temporaries, sealed publish
// names, staging directories and entries caught half-way through removal.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/files/anchored_directory.h"

namespace vell {

// Removes, inside `directory`, every regular file with a single name and
// every empty directory whose name is one of the layer's working prefixes
// followed by 32 lower-case hex digits and whose status changed at least
// `min_age` ago (so that an operation still running elsewhere is not
// disturbed). Export directories (".kestrine-export-") belong to export
// recovery and are left alone. `removed` receives the number of entries
// removed. False only when the directory cannot be opened safely.
bool RemoveStaleDurableEntries(const std::filesystem::path& directory, std::chrono::seconds min_age,
                               int* removed = nullptr, std::string* error = nullptr);
// Same inside a directory already held open.
bool RemoveStaleDurableEntries(const AnchoredDirectoryPtr& directory, std::chrono::seconds min_age,
                               int* removed = nullptr, std::string* error = nullptr);

// Whether `name` is a working name of the layer that the cleanup removes.
bool IsStaleDurableEntryName(const std::string& name);

}  // namespace vell

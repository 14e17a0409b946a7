// The project's name for lists of recent projects, read without parsing the
// whole document: the top-level "name" member found within the first
// 64 KiB of the project JSON.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vell {

// Reads the JSON from the bundle's revision chain (within the small
// display-name budgets) or, for a bundle without one, from the first 64 KiB
// of its "project.json", and scans it. False, with the output cleared, when
// no name could be read.
bool ReadProjectDisplayName(const std::filesystem::path& bundlePath, std::string* name);

// Scans JSON text for a string member "name" of its top-level object,
// skipping other members' values without parsing them. The name is decoded
// (escapes included) into UTF-8. False when the text ends, or stops being an
// object, before such a member is found.
bool ScanProjectDisplayName(std::string_view text, std::string* name);

}  // namespace vell

// Input files of one kind in a folder, in a stable order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vell {

// The regular files (symbolic links followed) directly inside `folder` whose
// extension, lower-cased, equals `extension` lower-cased; `extension`
// includes its dot (".tif"). Sorted by path. A path that is not a directory
// gives an empty list; a folder or entry that cannot be read throws
// std::filesystem::filesystem_error.
std::vector<std::filesystem::path> ListFilesWithExtension(const std::filesystem::path& folder,
                                                          const std::string& extension);

}  // namespace vell

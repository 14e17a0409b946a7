#include "engine/input/readers/folder_listing.h"

#include <algorithm>

#include "foundation/environment_switches.h"

namespace vell {

std::vector<std::filesystem::path> ListFilesWithExtension(const std::filesystem::path& folder,
                                                          const std::string& extension) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  if (!fs::is_directory(fs::status(folder))) return files;  // missing: not_found, no throw

  const std::string wanted = AsciiLower(extension);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;  // follows symbolic links; throws when unreadable
    if (AsciiLower(entry.path().extension().string()) == wanted) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vell

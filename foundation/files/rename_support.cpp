#include "foundation/files/rename_support.h"

#include "foundation/files/anchored_path_walk.h"

namespace vell {

bool QueryVolumeRenameCapabilities(const AnchoredDirectoryPtr& directory,
                                   platform::RenameCapabilities* out) {
  if (!directory || out == nullptr) return false;
  auto a = MakeRandomEntryName(".kestrine-delete-");
  auto b = MakeRandomEntryName(".kestrine-delete-");
  if (!a || !b) return false;
  return platform::QueryRenameCapabilities(directory->fd, a->c_str(), b->c_str(), out);
}

int ProbeAtomicRenameSupport(const AnchoredDirectoryPtr& directory, bool need_swap, std::string* error) {
  try {
    if (!directory || !VerifyDirectoryAnchor(directory, error)) return 3;
    platform::RenameCapabilities caps;
    if (!QueryVolumeRenameCapabilities(directory, &caps)) return 2;
    if (caps.exclusive_valid && !caps.exclusive_supported) return 1;
    if (need_swap && caps.swap_valid && !caps.swap_supported) return 1;
    if (caps.exclusive_valid && (!need_swap || caps.swap_valid)) return 0;
    return 2;
  } catch (...) {
    return 2;
  }
}

}  // namespace vell

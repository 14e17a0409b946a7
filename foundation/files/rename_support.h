// Whether a directory's volume can rename exclusively and exchange names,
// found by trying both on scratch entries inside the directory (answers are
// cached per device).
#pragma once

#include <string>

#include "foundation/files/anchored_directory.h"
#include "platform/rename_ops.h"

namespace vell {

// The volume's answer for `directory`; false when it could not be asked.
bool QueryVolumeRenameCapabilities(const AnchoredDirectoryPtr& directory,
                                   platform::RenameCapabilities* out);

// 0 supported, 1 unsupported, 2 undetermined, 3 the directory is missing or
// no longer verifies. `need_swap` adds the name exchange to the exclusive
// rename.
int ProbeAtomicRenameSupport(const AnchoredDirectoryPtr& directory, bool need_swap,
                             std::string* error = nullptr);

}  // namespace vell

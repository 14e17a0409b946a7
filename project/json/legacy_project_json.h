// The single "project.json" of bundles written before the revision chain:
// read when a bundle has no "project.ktpr", left in place when the bundle is
// upgraded by its first save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/files/anchored_directory.h"
#include "foundation/files/anchored_file.h"
#include "project/project_bundle_state.h"

namespace vell {

inline constexpr char kLegacyProjectJsonName[] = "project.json";
inline constexpr std::uint64_t kMaxLegacyProjectJsonBytes = 8388608;

inline constexpr char kLegacyProjectChangedMessage[] = "legacy project changed since load; reopen before saving";

// The bundle path joined with "project.json".
std::filesystem::path ProjectJsonPath(const std::filesystem::path& bundlePath);

// A legacy-kind state for the bundle, taking over the captured binding.
ProjectBundleStatePtr MakeLegacyProjectJsonState(AnchoredDirectoryPtr bundleAnchor, AnchoredFile projectJson);

// Whether "project.json" is still the file the legacy state was loaded from:
// present under the state's bundle anchor with the same identity and content
// digest, read within the recorded bound.
bool LegacyProjectJsonUnchanged(const ProjectBundleStatePtr& legacyState, std::string* message = nullptr);

}  // namespace vell

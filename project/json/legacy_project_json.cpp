#include "project/json/legacy_project_json.h"

namespace vell {

std::filesystem::path ProjectJsonPath(const std::filesystem::path& bundlePath) {
  return bundlePath / kLegacyProjectJsonName;
}

ProjectBundleStatePtr MakeLegacyProjectJsonState(AnchoredDirectoryPtr bundleAnchor, AnchoredFile projectJson) {
  return std::make_shared<LegacyProjectBundleState>(std::move(bundleAnchor), std::move(projectJson));
}

bool LegacyProjectJsonUnchanged(const ProjectBundleStatePtr& legacyState, std::string* message) {
  try {
    const LegacyProjectBundleState* legacy = AsLegacyBundleState(legacyState.get());
    if (legacy != nullptr) {
      AnchoredFile again;
      const AnchoredFile& loaded = legacy->projectJson;
      if (ReadRetainedChildFile(legacy->bundleAnchor, kLegacyProjectJsonName, loaded.size_limit, &again,
                                nullptr) == kRetainedChildCaptured &&
          again.identity == loaded.identity && again.sha256 == loaded.sha256) {
        return true;
      }
    }
  } catch (...) {
  }
  SetErrorText(message, kLegacyProjectChangedMessage);
  return false;
}

}  // namespace vell

#include "project/project_bundle_state.h"

namespace vell {

const ChainProjectBundleState* AsChainBundleState(const ProjectBundleState* state) {
  if (state == nullptr || state->kind != kBundleKindChain) return nullptr;
  return static_cast<const ChainProjectBundleState*>(state);
}

const LegacyProjectBundleState* AsLegacyBundleState(const ProjectBundleState* state) {
  if (state == nullptr || state->kind != kBundleKindLegacy) return nullptr;
  return static_cast<const LegacyProjectBundleState*>(state);
}

ProjectBundleStatePtr MakeCreatedProjectBundleState(AnchoredDirectoryPtr bundleAnchor) {
  return std::make_shared<CreatedProjectBundleState>(std::move(bundleAnchor));
}

std::string GetLoadedRevisionId(const ProjectBundleStatePtr& state) {
  if (const auto* chain = AsChainBundleState(state.get())) return chain->headRecord.sha256;
  if (const auto* legacy = AsLegacyBundleState(state.get())) return legacy->projectJson.sha256;
  return {};
}

}  // namespace vell

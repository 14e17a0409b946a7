// What a project document remembers of the bundle it was loaded from,
// created in or last saved into: the bundle directory as it was bound, and
// for a revision chain the root and head records as they were read. A state
// is never changed once handed out; a save produces a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/files/anchored_directory.h"
#include "foundation/files/anchored_file.h"

namespace vell {

inline constexpr int kBundleKindCreated = 1;  // the directory was just made and holds no record
inline constexpr int kBundleKindChain = 2;    // a revision chain
inline constexpr int kBundleKindLegacy = 3;   // a single legacy "project.json"

class ProjectBundleState {
 public:
  virtual ~ProjectBundleState() = default;
  ProjectBundleState(const ProjectBundleState&) = delete;
  ProjectBundleState& operator=(const ProjectBundleState&) = delete;

  const int kind;
  // The bundle can take no further save in place.
  bool requiresNewBundle = false;
  AnchoredDirectoryPtr bundleAnchor;

 protected:
  ProjectBundleState(int kind_in, AnchoredDirectoryPtr anchor) : kind(kind_in), bundleAnchor(std::move(anchor)) {}
};

class CreatedProjectBundleState final : public ProjectBundleState {
 public:
  explicit CreatedProjectBundleState(AnchoredDirectoryPtr anchor)
      : ProjectBundleState(kBundleKindCreated, std::move(anchor)) {}
};

class ChainProjectBundleState final : public ProjectBundleState {
 public:
  explicit ChainProjectBundleState(AnchoredDirectoryPtr anchor)
      : ProjectBundleState(kBundleKindChain, std::move(anchor)) {}

  AnchoredFile rootRecord;  // "project.ktpr" as read
  AnchoredFile headRecord;  // the newest accepted record file
  std::string rootHash;     // record hashes, 64 lower-case hex digits
  std::string headHash;
  int rootFormat = 1;
  int headFormat = 1;
  std::uint64_t recordCount = 0;  // records accepted
  std::uint64_t totalBytes = 0;   // sum of their file sizes
  // A damaged successor was found and the chain was cut before it.
  bool recovered = false;
};

class LegacyProjectBundleState final : public ProjectBundleState {
 public:
  LegacyProjectBundleState(AnchoredDirectoryPtr anchor, AnchoredFile json)
      : ProjectBundleState(kBundleKindLegacy, std::move(anchor)), projectJson(std::move(json)) {}

  AnchoredFile projectJson;  // "project.json" as read
};

using ProjectBundleStatePtr = std::shared_ptr<const ProjectBundleState>;

// The state as its kind, or null for another kind or no state.
const ChainProjectBundleState* AsChainBundleState(const ProjectBundleState* state);
const LegacyProjectBundleState* AsLegacyBundleState(const ProjectBundleState* state);

// A created-kind state for a bundle directory that holds no record yet.
ProjectBundleStatePtr MakeCreatedProjectBundleState(AnchoredDirectoryPtr bundleAnchor);

// The identity of the stored revision a document corresponds to: the content
// SHA-256 of the head record file for a chain, of "project.json" for a
// legacy bundle; empty for a created bundle or no state.
std::string GetLoadedRevisionId(const ProjectBundleStatePtr& state);

}  // namespace vell

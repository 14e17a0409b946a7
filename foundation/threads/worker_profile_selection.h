// Choosing the export worker profile a job can afford from a list of
// candidates in order of preference, and booking it in the memory budget.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/memory/memory_budget.h"

namespace vell {

struct WorkerProfile {
  std::uint32_t kind = 0;  // 0 to 2
  std::array<std::int32_t, 4> dimensions{1, 1, 1, 1};  // each at least 1
  std::uint64_t tierOneBytes = 0;  // A
  std::uint64_t workspaceBytes = 0;  // B
  std::uint64_t netBytes = 0;  // C: between max(A, B) and A + B
  std::uint64_t needD = 0;  // 1 to A
  std::uint64_t needE = 0;  // at most B; at least 1 when B > 0
  std::uint64_t needF = 0;  // kind 2 only
};

// Limits L0 to L5 in the order of A, B, C, D, E, F.
struct WorkerProfileRequest {
  std::array<std::uint64_t, 6> limits{};
  std::uint64_t minimumOne = 0;  // M1
  std::uint64_t minimumTwo = 0;  // M2
  std::vector<WorkerProfile> candidates;
  std::uint64_t expectedTierBytes = 0;
  bool soleUser = false;
  bool oversizeWhenGpuFree = false;
};

enum WorkerProfileStatus : std::int32_t {
  kWorkerProfileSelected = 0,
  kWorkerProfileInvalid = 1,
  kWorkerProfileBelowFirstMinimum = 2,
  kWorkerProfileBelowSecondMinimum = 3,
  kWorkerProfileTierOneShort = 4,
  kWorkerProfileWorkspaceShort = 5,
  kWorkerProfileNetShort = 6,
  kWorkerProfileNeedFShort = 7,
  kWorkerProfileNoCandidates = 8,
  kWorkerProfileNeedDShort = 9,
  kWorkerProfileNeedEShort = 10,
  kWorkerProfileBudgetRefused = 11,
};

struct WorkerProfileSelection {
  std::int32_t status = kWorkerProfileInvalid;
  std::optional<WorkerProfile> profile;
};

struct WorkerProfileChoice {
  bool selected = false;
  std::int32_t status = kWorkerProfileInvalid;
  WorkerProfile profile;
  std::optional<MemoryLease> lease;
};

// The first candidate whose needs fit the request's limits.
WorkerProfileSelection SelectWorkerProfile(const WorkerProfileRequest& request);

// Narrows the limits to what `budget` has free, selects, and books the
// chosen profile as a tier-1 request (status 11 when the budget refuses).
WorkerProfileChoice AdmitWorkerProfile(const WorkerProfileRequest& request, MemoryBudget& budget, int priority);

}  // namespace vell

// Claiming a new project bundle by creating its directory: whoever creates
// the directory owns the name. The requested name is tried first, then
// names with a random suffix.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/created_entry_guard.h"
#include "project/project_bundle_state.h"

namespace vell {

inline constexpr char kBundleReservationInvalidMessage[] = "invalid project bundle reservation";
inline constexpr char kBundleReservationExhaustedMessage[] = "project bundle name reservation exhausted";
inline constexpr char kBundleReservationFailedMessage[] = "project bundle name reservation failed";
inline constexpr char kProjectBundleExtension[] = ".kestrine";
inline constexpr int kBundleReservationCandidates = 32;

// Creates the requested bundle directory, or when that name exists a
// sibling "<stem> - <8 hex>-<3 hex>.kestrine" named from a random UUID.
// `outPath` receives the created directory's path; `createdEntries` (which
// must be empty) receives the guards of every directory made on the way,
// the bundle last: dropping them (last first, so that each parent is empty
// by its turn) removes the reservation again, dismissing them keeps it. `outState`, when given, receives a created-kind state.
bool ReserveProjectBundleName(const std::filesystem::path& requestedPath, std::string* outPath,
                              std::vector<CreatedEntryGuard>* createdEntries, std::string* message = nullptr,
                              ProjectBundleStatePtr* outState = nullptr);

}  // namespace vell

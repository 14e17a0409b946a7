// Opening a project bundle into a document: the revision chain (or, for a
// bundle without one, the legacy "project.json"), parsed and checked against
// what its stored format can carry, with the state of the bundle it came
// from attached.
#pragma once

#include <filesystem>
#include <string>

#include "project/document/project_document.h"

namespace vell {

inline constexpr char kOpenOutputMissingMessage[] = "project output is missing";
inline constexpr char kOpenNewerFormatMessage[] = "Project features require a newer revision format";
inline constexpr char kOpenLegacyFormatMessage[] = "Project features require revision-format storage";
inline constexpr char kOpenLegacyUnsafeMessage[] = "Cannot open project.json safely: ";
inline constexpr char kOpenLegacyReadMessage[] = "Cannot read project.json safely: ";
inline constexpr char kOpenLegacyMissingText[] = "project.json is missing";
inline constexpr char kTrichromeFlatFieldDomainMessage[] = "Trichrome flat-field asset domain mismatch";
inline constexpr char kOpenInputIccMessage[] = "input ICC asset is missing or invalid: ";

// On success `*out` is replaced by the opened document and `message` holds
// nothing or the recovery notice; on failure `*out` is untouched.
bool OpenProjectBundle(const std::filesystem::path& bundlePath, ProjectDocument* out, std::string* message = nullptr);

// Whether the bundle opens (into a scratch document).
bool CanOpenProjectBundle(const std::filesystem::path& bundlePath);

// The flat-field assets a document binds by content are present and intact
// in the bundle. Shared by the open and the save.
bool VerifyTrichromeFlatFieldAssets(const std::filesystem::path& bundlePath, const ProjectDocument& document,
                                    std::string* message);

}  // namespace vell

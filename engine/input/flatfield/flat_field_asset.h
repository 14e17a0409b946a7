// Flat-field corrections stored by content: root/assets/flat_field/<sha256>.ktff
// under a project bundle, read back and proven against the binding that
// names them.
#pragma once

#include <filesystem>
#include <string>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "project/records/flat_field_reference.h"

namespace vell {

// root/assets/flat_field/<identity>.ktff, or an empty path for an empty root
// or an identity that is not 64 lower-case hex digits.
std::filesystem::path FlatFieldAssetPath(const std::filesystem::path& root, const std::string& identity);

// Reads the asset the reference names (anchored capture and verified read,
// 16 MiB), decodes it, and requires its payload and primary-input identities
// to equal the reference's. Texts: "null flat-field asset output", "invalid
// flat-field recipe identity", "invalid flat-field asset path", the read and
// decode texts, "flat-field asset identity mismatch", "flat-field primary
// input identity mismatch". `out` is filled only on success.
bool VerifyFlatFieldAsset(const std::filesystem::path& root, const FlatFieldReference& reference,
                          FlatFieldCalibration* out, std::string* error = nullptr);

}  // namespace vell

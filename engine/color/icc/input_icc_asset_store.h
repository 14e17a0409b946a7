// Input ICC profiles stored by content: root/assets/input_profiles/<sha256>.icc
// under a project bundle (or any store root). Resolving a recipe's bindings
// reads and parses the profiles it names; writing a project's profiles
// publishes each one create-once and proves it by its digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/color/icc/input_color_recipe.h"
#include "foundation/files/anchored_file.h"

namespace vell {

inline constexpr std::uint64_t kInputIccAssetMaxBytes = 16777216;

// One profile file that was read: the parsed profile (which keeps its bytes)
// and the capture of the file, whose SHA-256 is the profile's identity.
struct InputIccFile {
  std::shared_ptr<const ValidatedIccProfile> profile;
  AnchoredFile file;
};

// root/assets/input_profiles/<sha256>.icc, or an empty path for an empty
// root or a SHA-256 that is not 64 lower-case hex digits.
std::filesystem::path InputIccAssetPath(const std::filesystem::path& root, const std::string& sha256);

// Reads the captured file (verified read, 16 MiB) and parses it; the parser's
// reason ("input_icc_size" ... "input_icc_unknown") or the read's text on
// failure.
std::shared_ptr<const ValidatedIccProfile> ParseCapturedInputIcc(const AnchoredFile& file,
                                                                 std::string* error = nullptr);

// A stored profile whose content must match its name ("input_icc_asset_path",
// "anchored file digest mismatch", the capture and parse texts).
std::shared_ptr<const InputIccFile> ReadInputIccAsset(const std::filesystem::path& root, const std::string& sha256,
                                                      std::string* error = nullptr);

std::shared_ptr<const ResolvedInputIcc> MakeResolvedInputIcc(const InputIccFile& file);

// Validates the recipe and reads each profile it binds from the store into a
// new asset set (one record shared when both bindings name one profile); a
// recipe without bindings resolves to an empty handle. `out` is replaced only
// on success; "input_icc_missing_assets_output" without one.
bool ResolveInputIccAssets(const std::filesystem::path& root, const InputColorRecipe& recipe,
                           ResolvedInputIccAssetsPtr* out, std::string* error = nullptr);

// Writes the profiles the recipe binds into a project bundle, each once:
// reused when an identical file is there, else published create-once and
// captured again by its digest. Texts: the recipe's reason,
// "input_icc_unresolved_assets", "input_icc_asset_payload",
// "input_icc_asset_hash", the durable layer's texts.
bool WriteProjectInputIccAssets(const std::filesystem::path& bundleRoot, const InputColorRecipe& recipe,
                                const ResolvedInputIccAssetsPtr& assets, std::string* error = nullptr);

}  // namespace vell

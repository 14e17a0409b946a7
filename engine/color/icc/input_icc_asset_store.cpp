#include "engine/color/icc/input_icc_asset_store.h"

#include <optional>
#include <vector>

#include "engine/color/icc/icc_profile_validation.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/create_once_publication.h"
#include "foundation/files/created_entry_guard.h"
#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

constexpr char kAssetPathReason[] = "input_icc_asset_path";
constexpr char kMissingOutputReason[] = "input_icc_missing_assets_output";
constexpr char kUnresolvedReason[] = "input_icc_unresolved_assets";
constexpr char kPayloadReason[] = "input_icc_asset_payload";
constexpr char kHashReason[] = "input_icc_asset_hash";

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

void Clear(std::string* error) {
  if (error != nullptr) error->clear();
}

std::filesystem::path ProfilesDirectory(const std::filesystem::path& root) {
  return root / "assets" / "input_profiles";
}

// Publishes one profile's bytes under its name unless an identical file is
// already there, then proves the file by its digest.
bool WriteOneProfile(const std::filesystem::path& bundleRoot, const ResolvedInputIcc& slot, std::string* error) {
  Clear(error);
  const std::filesystem::path path = InputIccAssetPath(bundleRoot, slot.sha256);
  const std::vector<std::uint8_t>* bytes = slot.profile ? &slot.profile->bytes : nullptr;
  if (path.empty() || bytes == nullptr || bytes->empty() || bytes->size() > kInputIccAssetMaxBytes) {
    return Fail(error, kPayloadReason);
  }
  if (Sha256Hex(bytes->data(), bytes->size()) != slot.sha256) return Fail(error, kHashReason);

  AnchoredFile existing;
  if (!CaptureAnchoredFile(path, slot.sha256, kInputIccAssetMaxBytes, &existing)) {
    std::vector<CreatedEntryGuard> directories;
    std::optional<CreatedEntryGuard> created;
    // On failure the created file goes first, then the directories made for
    // it, newest first.
    const auto rollBack = [&](const std::string& text) {
      created.reset();
      RollbackCreatedEntries(directories);
      return Fail(error, text);
    };
    std::string text;
    if (!EnsureAnchoredDirectory(ProfilesDirectory(bundleRoot), &directories, &text)) return Fail(error, text);
    AnchoredFile published;
    if (!PublishCreateOnce(path, *bytes, &published, &created, &text)) return rollBack(text);
    if (published.sha256 != slot.sha256) return rollBack(kHashReason);
    if (created) created->Dismiss();
    for (CreatedEntryGuard& guard : directories) guard.Dismiss();
  } else if (existing.sha256 != slot.sha256) {
    return Fail(error, kHashReason);
  }
  AnchoredFile proof;
  std::string text;
  if (!CaptureAnchoredFile(path, slot.sha256, kInputIccAssetMaxBytes, &proof, &text)) return Fail(error, text);
  return true;
}

}  // namespace

std::filesystem::path InputIccAssetPath(const std::filesystem::path& root, const std::string& sha256) {
  if (root.empty() || !IsSha256HexText(sha256)) return {};
  return ProfilesDirectory(root) / (sha256 + ".icc");
}

std::shared_ptr<const ValidatedIccProfile> ParseCapturedInputIcc(const AnchoredFile& file, std::string* error) {
  Clear(error);
  std::vector<std::uint8_t> bytes;
  std::string text;
  if (!ReadVerifiedFile(file, &bytes, kInputIccAssetMaxBytes, &text)) {
    Fail(error, text);
    return nullptr;
  }
  std::uint32_t status = 0;
  std::shared_ptr<const ValidatedIccProfile> profile = ValidateEmbeddedIccProfile(std::move(bytes), &status);
  if (!profile) Fail(error, IccValidationReason(status));
  return profile;
}

std::shared_ptr<const InputIccFile> ReadInputIccAsset(const std::filesystem::path& root, const std::string& sha256,
                                                      std::string* error) {
  Clear(error);
  const std::filesystem::path path = InputIccAssetPath(root, sha256);
  if (path.empty()) {
    Fail(error, kAssetPathReason);
    return nullptr;
  }
  auto file = std::make_shared<InputIccFile>();
  std::string text;
  if (!CaptureAnchoredFile(path, sha256, kInputIccAssetMaxBytes, &file->file, &text)) {
    Fail(error, text);
    return nullptr;
  }
  file->profile = ParseCapturedInputIcc(file->file, error);
  if (!file->profile) return nullptr;
  return file;
}

std::shared_ptr<const ResolvedInputIcc> MakeResolvedInputIcc(const InputIccFile& file) {
  auto resolved = std::make_shared<ResolvedInputIcc>();
  resolved->sha256 = file.file.sha256;
  resolved->profile = file.profile;
  return resolved;
}

bool ResolveInputIccAssets(const std::filesystem::path& root, const InputColorRecipe& recipe,
                           ResolvedInputIccAssetsPtr* out, std::string* error) {
  Clear(error);
  if (out == nullptr) return Fail(error, kMissingOutputReason);
  if (!ValidateInputColorRecipe(recipe, error)) return false;
  if (!recipe.raw && !recipe.rgb) {
    out->reset();
    return true;
  }
  auto assets = std::make_shared<ResolvedInputIccAssets>();
  if (recipe.raw) {
    const auto file = ReadInputIccAsset(root, recipe.raw->sha256, error);
    if (!file) return false;
    assets->raw = MakeResolvedInputIcc(*file);
    if (recipe.rgb && recipe.rgb->sha256 == recipe.raw->sha256) assets->rgb = assets->raw;
  }
  if (recipe.rgb && !assets->rgb) {
    const auto file = ReadInputIccAsset(root, recipe.rgb->sha256, error);
    if (!file) return false;
    assets->rgb = MakeResolvedInputIcc(*file);
  }
  *out = std::move(assets);
  return true;
}

bool WriteProjectInputIccAssets(const std::filesystem::path& bundleRoot, const InputColorRecipe& recipe,
                                const ResolvedInputIccAssetsPtr& assets, std::string* error) {
  Clear(error);
  if (!ValidateInputColorRecipe(recipe, error)) return false;
  if (!assets) {
    if (recipe.raw || recipe.rgb) return Fail(error, kUnresolvedReason);
    return true;
  }
  if (!InputColorRecipeMatchesIccAssets(*assets, recipe)) return Fail(error, kUnresolvedReason);
  if (assets->raw && !WriteOneProfile(bundleRoot, *assets->raw, error)) return false;
  if (assets->rgb && !(assets->raw && assets->raw->sha256 == assets->rgb->sha256) &&
      !WriteOneProfile(bundleRoot, *assets->rgb, error)) {
    return false;
  }
  return true;
}

}  // namespace vell

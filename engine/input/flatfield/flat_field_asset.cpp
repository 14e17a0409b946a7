#include "engine/input/flatfield/flat_field_asset.h"

#include <cstdint>
#include <vector>

#include "engine/input/flatfield/flat_field_file.h"
#include "foundation/files/anchored_file.h"

namespace vell {
namespace {

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

std::filesystem::path FlatFieldAssetPath(const std::filesystem::path& root, const std::string& identity) {
  if (root.empty() || !IsSha256Text(identity)) return {};
  return root / "assets" / "flat_field" / (identity + ".ktff");
}

bool VerifyFlatFieldAsset(const std::filesystem::path& root, const FlatFieldReference& reference,
                          FlatFieldCalibration* out, std::string* error) {
  if (out == nullptr) return Fail(error, "null flat-field asset output");
  if (!IsSha256Text(reference.assetSha256) ||
      (!reference.primaryInputSha256.empty() && !IsSha256Text(reference.primaryInputSha256))) {
    return Fail(error, "invalid flat-field recipe identity");
  }
  const std::filesystem::path path = FlatFieldAssetPath(root, reference.assetSha256);
  if (path.empty()) return Fail(error, "invalid flat-field asset path");
  AnchoredFile file;
  std::string text;
  if (!CaptureAnchoredFile(path, std::nullopt, kFlatFieldMaxFileBytes, &file, &text)) return Fail(error, text);
  std::vector<std::uint8_t> bytes;
  if (!ReadVerifiedFile(file, &bytes, kFlatFieldMaxFileBytes, &text)) return Fail(error, text);
  FlatFieldCalibration decoded;
  if (!DecodeFlatFieldFile(bytes.data(), bytes.size(), &decoded, &text)) return Fail(error, text);
  if (decoded.payloadSha256 != reference.assetSha256) return Fail(error, "flat-field asset identity mismatch");
  if (decoded.primaryInputSha256 != reference.primaryInputSha256) {
    return Fail(error, "flat-field primary input identity mismatch");
  }
  *out = std::move(decoded);
  return true;
}

}  // namespace vell

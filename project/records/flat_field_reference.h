// A project's flat-field binding by content: the SHA-256 of the flat-field
// asset with that of the primary input it belongs to, or one such binding
// per colour channel for a trichrome project; the well-formedness rules and
// the identity keys that name a binding as one text. Two bindings with the
// same key select the same correction. Plain data, header only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

inline constexpr std::size_t kTrichromeFlatFieldMaxReferences = 32;
inline constexpr std::size_t kFlatFieldReferencePathMaxBytes = 4096;

// Exactly 64 characters of "0"-"9" and "a"-"f"; upper case never passes.
inline bool IsSha256Text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct TrichromeFlatFieldChannel {
  std::string assetSha256;
  std::string primaryInputSha256;
  std::vector<std::string> references;  // paths of this channel's reference captures

  friend bool operator==(const TrichromeFlatFieldChannel&, const TrichromeFlatFieldChannel&) = default;
};

struct TrichromeFlatFieldChannels {
  bool enabled = false;
  std::array<TrichromeFlatFieldChannel, 3> channels;  // red, green, blue

  friend bool operator==(const TrichromeFlatFieldChannels&, const TrichromeFlatFieldChannels&) = default;
};

struct FlatFieldReference {
  bool enabled = false;  // the single whole-image flat field applies
  std::string assetSha256;
  std::string primaryInputSha256;  // empty when the binding names no primary input
  std::optional<TrichromeFlatFieldChannels> trichrome;

  friend bool operator==(const FlatFieldReference&, const FlatFieldReference&) = default;
};

// Where the reference captures of the single flat field lie; they count only
// while `assetSha256` equals the reference's.
struct FlatFieldReferenceLocations {
  std::string assetSha256;
  std::vector<std::string> paths;

  friend bool operator==(const FlatFieldReferenceLocations&, const FlatFieldReferenceLocations&) = default;
};

// The single part: a disabled reference with both texts empty, or a SHA-256
// asset with an empty or SHA-256 primary input.
inline bool IsWellFormedSingleFlatField(const FlatFieldReference& r) {
  if (!r.enabled && r.assetSha256.empty() && r.primaryInputSha256.empty()) return true;
  return IsSha256Text(r.assetSha256) && (r.primaryInputSha256.empty() || IsSha256Text(r.primaryInputSha256));
}

inline bool IsValidTrichromeFlatFieldChannel(const TrichromeFlatFieldChannel& c) {
  if (!IsSha256Text(c.assetSha256) || !IsSha256Text(c.primaryInputSha256)) return false;
  if (c.references.size() > kTrichromeFlatFieldMaxReferences) return false;
  for (const std::string& path : c.references) {
    if (path.empty() || path.size() > kFlatFieldReferencePathMaxBytes) return false;
    if (path.find('\0') != std::string::npos) return false;
  }
  return true;
}

// A reference applies its single flat field or its per-channel ones, never
// both; an absent trichrome block always passes.
inline bool IsValidFlatFieldTrichromeBinding(const FlatFieldReference& r) {
  if (!r.trichrome) return true;
  for (const TrichromeFlatFieldChannel& c : r.trichrome->channels) {
    if (!IsValidTrichromeFlatFieldChannel(c)) return false;
  }
  return !(r.enabled && r.trichrome->enabled);
}

// "flat_field_v1|enabled=1|sha256=<asset>" without a primary input,
// "flat_field_v2|enabled=1|sha256=<asset>|primary=<primary>" with one, empty
// for a disabled or malformed binding. The trichrome block is ignored.
inline std::string BuildFlatFieldIdentityKey(const FlatFieldReference& r) {
  if (!r.enabled || !IsSha256Text(r.assetSha256)) return {};
  if (r.primaryInputSha256.empty()) return "flat_field_v1|enabled=1|sha256=" + r.assetSha256;
  if (!IsSha256Text(r.primaryInputSha256)) return {};
  return "flat_field_v2|enabled=1|sha256=" + r.assetSha256 + "|primary=" + r.primaryInputSha256;
}

// "trichrome_flat_field_v1" then "|<asset>|<primary>" for red, green, blue;
// empty when the block is disabled or a channel is invalid. The reference
// paths do not enter the key.
inline std::string BuildTrichromeFlatFieldIdentityKey(const TrichromeFlatFieldChannels& t) {
  if (!t.enabled) return {};
  std::string key = "trichrome_flat_field_v1";
  for (const TrichromeFlatFieldChannel& c : t.channels) {
    if (!IsValidTrichromeFlatFieldChannel(c)) return {};
    key += '|';
    key += c.assetSha256;
    key += '|';
    key += c.primaryInputSha256;
  }
  return key;
}

// The key a binding selects: the trichrome key when an enabled trichrome
// block is present (empty when it is invalid, never the single key instead),
// else the single key.
inline std::string FlatFieldKeyOf(const FlatFieldReference& r) {
  if (r.trichrome && r.trichrome->enabled) return BuildTrichromeFlatFieldIdentityKey(*r.trichrome);
  return BuildFlatFieldIdentityKey(r);
}

}  // namespace vell

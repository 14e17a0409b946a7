// The user's consent to apply a CCM profile calibrated under one flat field
// to a project bound to another: the profile's content hash with both
// bindings. Plain data, header only.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

#include "project/records/flat_field_reference.h"

namespace vell {

struct CcmFlatFieldReuse {
  std::int32_t version = 1;
  std::string profileSha256;          // content hash of the CCM profile
  FlatFieldReference calibrationField;  // binding the profile was calibrated with
  FlatFieldReference acceptedField;     // project binding the user accepted it for

  friend bool operator==(const CcmFlatFieldReuse&, const CcmFlatFieldReuse&) = default;
};

// Version 1, a SHA-256 profile hash, two well-formed bindings that name
// different flat fields (two empty keys count as the same).
inline bool IsValidCcmFlatFieldReuse(const CcmFlatFieldReuse& r) {
  if (r.version != 1 || !IsSha256Text(r.profileSha256)) return false;
  for (const FlatFieldReference* field : {&r.calibrationField, &r.acceptedField}) {
    if (!IsWellFormedSingleFlatField(*field) || !IsValidFlatFieldTrichromeBinding(*field)) return false;
  }
  return FlatFieldKeyOf(r.calibrationField) != FlatFieldKeyOf(r.acceptedField);
}

// The consent holds for the project's chosen profile, by its hash, and only
// for the flat field it was given for.
inline bool IsConsistentCcmFlatFieldReuse(const CcmFlatFieldReuse& r, const std::string& ccmProfileRef,
                                          const std::string& ccmProfileHash, const FlatFieldReference& projectField) {
  return !ccmProfileRef.empty() && r.profileSha256 == ccmProfileHash &&
         FlatFieldKeyOf(r.acceptedField) == FlatFieldKeyOf(projectField);
}

// The last path component (after the last "/" or "\"), every byte lower-cased
// by tolower; how built-in CCM references are recognised by file name.
inline std::string LowerCaseFileBaseName(const std::string& text) {
  const std::size_t slash = text.find_last_of("/\\");
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace vell

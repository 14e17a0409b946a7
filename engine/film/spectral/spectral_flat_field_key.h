// The key that names the native flat field of a spectral conversion:
// "spectral_flat_field_v1|sha256=" + the flat field's payload identity +
// "|primary=" + its primary input identity (167 characters).
#pragma once

#include <string>

namespace vell {

struct FlatFieldCalibration;

// The key of the flat field, whatever its identities hold; only a flat field
// with both identities set gives a key that can match.
std::string BuildSpectralFlatFieldKey(const FlatFieldCalibration& flatField);

// True when both identities of the flat field are 64 characters long, the
// key names exactly them in the form above and the flat field validates.
bool MatchesSpectralFlatFieldKey(const FlatFieldCalibration& flatField, const std::string& key);

}  // namespace vell

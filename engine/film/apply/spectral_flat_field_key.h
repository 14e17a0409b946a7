// The key that names the native flat field of a spectral conversion:
// "spectral_flat_field_v1|sha256=" + the flat field's payload identity +
// "|primary=" + its primary input identity (167 characters).
#pragma once

#include <string>

namespace vell {

struct FlatFieldCalibration;

// True when both identities of the flat field are 64 characters long, the
// key names exactly them in the form above and the flat field validates.
bool MatchesSpectralFlatFieldKey(const FlatFieldCalibration& flatField, const std::string& key);

}  // namespace vell

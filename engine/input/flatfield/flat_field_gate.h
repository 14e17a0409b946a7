// The flat-field compatibility gate of a RAW decode: right after LibRaw has
// opened the file and before it unpacks, the bound flat field must fit the
// camera, layout and geometry of the file.
#pragma once

#include <string>

#include "engine/input/identity/input_asset_identity.h"

class LibRaw;

namespace vell {

struct RawDecodeContext;
struct FlatFieldCalibration;

// What a flat field records of the capture it was made from, in the form the
// gate reads; `valid` says whether the calibration itself is usable.
InputAssetIdentity FlatFieldAssetIdentity(const FlatFieldCalibration& calibration);

// True when the decode may go on: no flat field bound, or one that fits.
// On refusal `reason` (when given) becomes "flat_field_incompatible:" and
// the first blocking code; it is untouched otherwise.
bool CheckFlatFieldCompatibility(const InputAssetIdentity* flatField, LibRaw& raw, const std::string& path,
                                 std::string* reason, const RawDecodeContext* context);

}  // namespace vell

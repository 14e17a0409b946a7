// The non-LUT resources: built-in CCM matrices, the built-in reversal CCM
// description and the working-space ICC profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

// NumPy "<f4" (3, 3) C-order array of the 3x3 identity with a header padded
// so the whole header (magic to line feed) takes `headerBytes` bytes.
std::vector<std::uint8_t> IdentityCcmNpy(std::size_t headerBytes);

// The built-in reversal CCM profile document (JSON text).
std::string ReversalCcmJson();

// ICC v4 profile of the ACEScg working space (AP1 primaries, ACES white,
// linear), synthesised with Little CMS with a fixed creation date.
std::vector<std::uint8_t> AcesCgIccProfile();

}  // namespace assetgen

// The compact form of a text .cube 3D LUT: the header text, the lattice size
// and twelve byte planes of zigzag-coded second differences of the fixed-point
// values. It deflates far better than the text and expands back to the exact
// same bytes. Shared by the asset build step (encode) and the store (expand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vell {

// Encodes a .cube text when it qualifies: after its header, exactly N^3 lines
// of three numbers, each one integer digit, a full stop and the same count of
// decimals (6 or 7), separated by single blanks and ended by a line feed, where
// N is the header's LUT_3D_SIZE (2 to 128). False (and `compact` untouched) for
// every other text.
bool EncodeCompactCube(std::string_view cubeText, std::vector<std::uint8_t>* compact);

// Expands `decodedSize` bytes of compact form into exactly `finalSize` bytes at
// `out`. False when any check of the form fails; `out` is then partly written.
bool ExpandCompactCube(const std::uint8_t* compact, std::size_t decodedSize,
                       std::uint8_t* out, std::size_t finalSize);

}  // namespace vell

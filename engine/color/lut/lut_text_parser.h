// Reads the two text LUT forms the embedded configuration uses (.cube with a
// 1D or 3D table, .spi1d) into tables that can become in-memory OCIO LUT
// transforms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

struct ParsedLut {
  bool is3D = false;
  std::uint32_t size = 0;        // lattice edge (3D) or entry count (1D)
  std::uint32_t components = 3;  // 1D tables: 1 (one curve for all channels) or 3
  // RGB triples; a 3D table in .cube order (red fastest). A 1D table of one
  // component holds each value three times.
  std::vector<float> values;
  std::array<double, 3> domainMin{0.0, 0.0, 0.0};
  std::array<double, 3> domainMax{1.0, 1.0, 1.0};
};

// Parses by the file name's extension (".cube" or ".spi1d", any case).
// False with a reason in `error` when the text is not a table of that form.
bool ParseLutText(std::string_view fileName, std::string_view text, ParsedLut* lut, std::string* error);

}  // namespace vell

// The program's own looks, authored from the formulas in look_luts.cpp and
// written as the LUT files that the embedded OCIO configuration references.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace assetgen {

// (file name, text) of every LUT under ocio/luts/, in a fixed order.
std::vector<std::pair<std::string, std::string>> AuthorLookLuts();

// The T-LogE encoding curve our film-display looks are built on (linear
// scene value to code), shared with its 1D inverse table.
double TLogEEncode(double linear);
double TLogEDecode(double code);

}  // namespace assetgen

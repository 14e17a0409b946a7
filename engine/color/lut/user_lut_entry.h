// One entry of the user LUT library, as the LUT transforms read it.
#pragma once

#include <string>

namespace vell {

struct UserLutEntry {
  std::string id;             // imported LUTs get ids that begin with "user:"
  std::string label;
  std::string cubeFile;       // path of the LUT file on disk
  std::string inputSpace;     // colour-space names of the OCIO configuration
  std::string outputSpace;
  std::string interpolation;  // "tetrahedral" for imported LUTs
};

}  // namespace vell

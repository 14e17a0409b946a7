// The recipe of a film stitch: the overlapping captures in stitch order, the
// flat-field reference captures and the user's choices for joining them.
// Plain data, header only.
#pragma once

#include <string>
#include <vector>

namespace vell {

struct StitchInput {
  std::vector<std::string> sources;         // 2..8 distinct non-empty paths
  std::vector<std::string> flatReferences;  // at most 16
  bool automaticLens = true;
  double offsetX = 0.0;  // -100..100; 0 for a mosaic of three or more captures
  double offsetY = 0.0;
  bool disconnected = false;  // the captures stay separate segments; two captures only

  friend bool operator==(const StitchInput&, const StitchInput&) = default;
};

}  // namespace vell

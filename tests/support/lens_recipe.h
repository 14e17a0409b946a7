// Lens correction settings for the engine tests, built out of line.
#pragma once

#include <array>
#include <string>

#include "project/records/lens_correction_settings.h"

namespace vell::testing {

// Fresh settings with the given mode, coefficients k1..k4 and zoom; the
// other members keep their defaults.
LensCorrectionSettings LensRecipe(const std::string& mode,
                                  const std::array<float, 4>& radial = {0.0f, 0.0f, 0.0f, 0.0f}, float zoom = 1.0f);

}  // namespace vell::testing

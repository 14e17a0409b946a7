#include "tests/support/lens_recipe.h"

namespace vell::testing {

LensCorrectionSettings LensRecipe(const std::string& mode, const std::array<float, 4>& radial, float zoom) {
  LensCorrectionSettings settings;
  settings.mode = mode;
  settings.radial = radial;
  settings.zoom = zoom;
  return settings;
}

}  // namespace vell::testing

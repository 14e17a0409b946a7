// The JSON form of an input colour recipe (the project's "inputColor"
// member): unknown members refused at every level, bindings written only
// when present, and the recipe validated on both roads.
#pragma once

#include <optional>
#include <string>

#include <QtCore/QJsonObject>

#include "engine/color/icc/input_color_recipe.h"

namespace vell {

// The recipe's object, or nothing when the recipe does not validate.
std::optional<QJsonObject> WriteInputColorRecipeJson(const InputColorRecipe& recipe);

// Parses and validates; `out` is replaced only on success. Reasons:
// "input_color_recipe_missing_output", "input_color_recipe_unknown_field",
// "input_color_recipe_version", "input_color_referral",
// "input_color_raw_inversion_basis", "input_color_raw_binding",
// "input_color_rgb_binding", then those of ValidateInputColorRecipe. The
// reason output is cleared first.
bool ReadInputColorRecipeJson(const QJsonObject& object, InputColorRecipe* out, std::string* reason = nullptr);

}  // namespace vell

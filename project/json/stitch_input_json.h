// The film stitch recipe object (`stitchInput` of the document, `recipe` of a
// frame's stitch entry).
#pragma once

#include <optional>

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/stitch_input.h"

namespace vell {

// `schema` 1 for up to two captures, 2 for a mosaic of three or more.
QJsonObject WriteStitchInput(const StitchInput& input);
// The recipe when the value is an acceptable one, nothing otherwise.
std::optional<StitchInput> ReadStitchInput(const QJsonValue& value);

}  // namespace vell

// The `positiveAdjust` object of a frame entry: exactly nine members, the
// curves as arrays of [x, y] pairs.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/positive_adjust.h"

namespace vell {

QJsonObject WritePositiveAdjust(const PositiveAdjust& adjust);

// True and `out` replaced when the value is a well-formed object that also
// passes ValidatePositiveAdjust; false with `out` untouched otherwise.
bool ReadPositiveAdjust(const QJsonValue& value, PositiveAdjust* out);

}  // namespace vell

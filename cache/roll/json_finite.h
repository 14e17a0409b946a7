// Whether a JSON value holds only finite numbers, at any depth.
#pragma once

class QJsonValue;

namespace vell {

// Numbers must be finite; arrays and objects are checked element by element;
// strings, booleans, null and undefined pass.
bool IsJsonFinite(const QJsonValue& value);

}  // namespace vell

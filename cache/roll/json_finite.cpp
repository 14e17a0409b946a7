#include "cache/roll/json_finite.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace vell {

bool IsJsonFinite(const QJsonValue& value) {
  if (value.isDouble()) return std::isfinite(value.toDouble());
  if (value.isArray()) {
    for (const QJsonValue& element : value.toArray()) {
      if (!IsJsonFinite(element)) return false;
    }
    return true;
  }
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (!IsJsonFinite(it.value())) return false;
    }
    return true;
  }
  return true;
}

}  // namespace vell

#include "cache/cache_json_numbers.h"

#include <QJsonValue>
#include <QString>

namespace vell {

bool ReadJsonUnsigned(const QJsonValue& value, std::uint64_t* out) {
  if (!value.isString() || !out) return false;
  bool ok = false;
  const qulonglong parsed = value.toString().toULongLong(&ok, 10);
  if (!ok) return false;
  *out = static_cast<std::uint64_t>(parsed);
  return true;
}

bool ReadJsonSigned(const QJsonValue& value, std::int64_t* out) {
  if (!value.isString() || !out) return false;
  bool ok = false;
  const qlonglong parsed = value.toString().toLongLong(&ok, 10);
  if (!ok) return false;
  *out = static_cast<std::int64_t>(parsed);
  return true;
}

QString JsonDecimal(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }
QString JsonDecimal(std::int64_t value) { return QString::number(static_cast<qlonglong>(value)); }

}  // namespace vell

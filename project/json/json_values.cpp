#include "project/json/json_values.h"

#include <cmath>
#include <limits>

namespace vell::json {

double NumberOr(const QJsonValue& value, double fallback) { return value.isDouble() ? value.toDouble() : fallback; }

float FloatOr(const QJsonValue& value, float fallback) {
  return value.isDouble() ? static_cast<float>(value.toDouble()) : fallback;
}

float FiniteFloatOr(const QJsonValue& value, float fallback) {
  const float narrowed = FloatOr(value, fallback);
  return std::isfinite(narrowed) ? narrowed : fallback;
}

bool BoolOr(const QJsonValue& value, bool fallback) { return value.isBool() ? value.toBool() : fallback; }

std::string TextOr(const QJsonValue& value, const std::string& fallback) {
  return value.isString() ? value.toString().toStdString() : fallback;
}

std::optional<std::int32_t> StrictInt32(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  if (d < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      d > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(d);
}

std::int32_t Int32Or(const QJsonValue& value, std::int32_t fallback) { return StrictInt32(value).value_or(fallback); }

std::optional<float> StrictFloat(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (!std::isfinite(d)) return std::nullopt;
  const auto f = static_cast<float>(d);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

QJsonValue FloatValue(float value) { return QJsonValue(static_cast<double>(value)); }

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

QString Uint64Text(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }
QString Int64Text(std::int64_t value) { return QString::number(static_cast<qlonglong>(value)); }
QString Hex64Text(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value), 16); }

std::uint64_t Uint64FromText(const QJsonValue& value) {
  bool ok = false;
  const qulonglong parsed = value.toString(QStringLiteral("0")).toULongLong(&ok, 10);
  return ok ? parsed : 0;
}

std::int64_t Int64FromText(const QJsonValue& value) {
  bool ok = false;
  const qlonglong parsed = value.toString(QStringLiteral("0")).toLongLong(&ok, 10);
  return ok ? parsed : 0;
}

std::uint64_t Hex64FromText(const QJsonValue& value) {
  bool ok = false;
  const qulonglong parsed = value.toString(QStringLiteral("0")).toULongLong(&ok, 16);
  return ok ? parsed : 0;
}

}  // namespace vell::json

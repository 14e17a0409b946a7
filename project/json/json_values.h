// Small readers of project JSON values: lenient ones that give a default for
// a missing or wrongly typed value, and strict ones that say whether the
// value has the exact form a record needs. Numbers held in single precision
// are read as double and narrowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace vell::json {

// The number, or `fallback` when the value is not a JSON number.
double NumberOr(const QJsonValue& value, double fallback);
// The same narrowed to single precision (an out-of-range number becomes an
// infinity).
float FloatOr(const QJsonValue& value, float fallback);
// The same, also `fallback` when the narrowed value is not finite: a value
// the JSON text cannot hold again is never kept.
float FiniteFloatOr(const QJsonValue& value, float fallback);
// The boolean, or `fallback` when the value is not a JSON boolean.
bool BoolOr(const QJsonValue& value, bool fallback);
// The text as UTF-8, or `fallback` when the value is not a JSON string.
std::string TextOr(const QJsonValue& value, const std::string& fallback = {});

// A JSON number that is finite, integral and within the signed 32-bit range.
std::optional<std::int32_t> StrictInt32(const QJsonValue& value);
// The integer of a JSON number that is integral and within the signed 32-bit
// range, else `fallback`.
std::int32_t Int32Or(const QJsonValue& value, std::int32_t fallback);
// A JSON number that is finite and stays finite narrowed to single
// precision.
std::optional<float> StrictFloat(const QJsonValue& value);

// A float written as the JSON number of its value widened to double.
QJsonValue FloatValue(float value);
QString Text(const std::string& utf8);

// The 64-bit numbers the project JSON keeps as texts: unsigned and signed
// decimal, and lower-case hexadecimal without prefix or leading zeros. A
// value that is not a string, or a text that does not parse, reads as 0.
QString Uint64Text(std::uint64_t value);
QString Int64Text(std::int64_t value);
QString Hex64Text(std::uint64_t value);
std::uint64_t Uint64FromText(const QJsonValue& value);
std::int64_t Int64FromText(const QJsonValue& value);
std::uint64_t Hex64FromText(const QJsonValue& value);

}  // namespace vell::json

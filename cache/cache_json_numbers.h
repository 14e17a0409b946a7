// 64-bit numbers in the cache's JSON files are JSON strings of decimal
// digits, never JSON numbers (which a double cannot hold exactly).
#pragma once

#include <cstdint>

class QJsonValue;
class QString;

namespace vell {

// True when `value` is a JSON string that converts as an unsigned
// (respectively signed) base-10 64-bit integer; `out` is written only then.
bool ReadJsonUnsigned(const QJsonValue& value, std::uint64_t* out);
bool ReadJsonSigned(const QJsonValue& value, std::int64_t* out);

// The decimal text of a number, as the writers store it.
QString JsonDecimal(std::uint64_t value);
QString JsonDecimal(std::int64_t value);

}  // namespace vell

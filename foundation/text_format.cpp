#include "foundation/text_format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vell {
namespace {

std::string NonFinite(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  return value < 0 ? "-inf" : "inf";
}

std::string ToChars(double value, std::chars_format format, int precision) {
  if (!std::isfinite(value)) return NonFinite(value);
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision);
  if (result.ec != std::errc()) return NonFinite(std::numeric_limits<double>::quiet_NaN());
  return std::string(buffer, result.ptr);
}

std::string_view StripPlus(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return {};
  }
  return text;
}

}  // namespace

std::string FormatGeneral(double value, int precision) {
  return ToChars(value, std::chars_format::general, precision < 1 ? 1 : precision);
}

std::string FormatFixed(double value, int precision) {
  return ToChars(value, std::chars_format::fixed, precision < 0 ? 0 : precision);
}

std::string FormatWholeNumber(double value) { return FormatFixed(value, 0); }

std::string FormatInteger(std::int64_t value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string FormatUnsigned(std::uint64_t value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string FormatHex(std::uint64_t value, int width) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, 16);
  std::string digits(buffer, result.ptr);
  if (width > 0 && digits.size() < std::size_t(width)) digits.insert(0, std::size_t(width) - digits.size(), '0');
  return digits;
}

std::optional<double> ParseDouble(std::string_view text) {
  text = StripPlus(text);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  text = StripPlus(text);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string LengthPrefixed(std::string_view text) {
  std::string out = FormatUnsigned(text.size());
  out += ':';
  out += text;
  return out;
}

std::string QuoteString(const std::string& text) { return "\"" + text + "\""; }

}  // namespace vell

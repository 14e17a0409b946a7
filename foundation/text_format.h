// Locale-independent number formatting and parsing.
//
// House rule: numbers that end up in identity keys, file records or log lines
// are formatted and parsed through these helpers only. Qt sets the process
// locale at start-up, so printf("%g") or strtod would follow a comma-decimal
// desktop and change keys and log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vell {

// Same text as printf("%.<precision>g", value) in the C locale.
std::string FormatGeneral(double value, int precision);
// Same text as printf("%.<precision>f", value) in the C locale.
std::string FormatFixed(double value, int precision);
// Same text as printf("%.0f", value): whole number, ties to even, no
// exponent, "-0" for small negatives.
std::string FormatWholeNumber(double value);
// Decimal text of an integer.
std::string FormatInteger(std::int64_t value);
std::string FormatUnsigned(std::uint64_t value);
// Lower-case hex, zero-padded to `width` digits ("%0<width>x" / "%0<width>llx").
std::string FormatHex(std::uint64_t value, int width);

// Parses the whole text as a decimal floating-point number (leading '+'
// accepted, surrounding blanks not). std::nullopt when it does not parse.
std::optional<double> ParseDouble(std::string_view text);
// Parses the whole text as a decimal integer (leading '+' accepted).
std::optional<std::int64_t> ParseInteger(std::string_view text);

// The decimal byte length of the text, ':', then the text: fields of
// identity keys that may hold any byte, "|" and ":" included.
std::string LengthPrefixed(std::string_view text);

// The text with a double quote before and after it; nothing inside escaped.
std::string QuoteString(const std::string& text);

}  // namespace vell

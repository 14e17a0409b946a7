#include "foundation/environment_switches.h"

#include <cmath>
#include <cstdlib>

#include "foundation/text_format.h"

namespace vell {

std::optional<std::string> EnvValue(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

std::string EnvLowerText(const char* name) { return AsciiLower(EnvValue(name).value_or(std::string())); }

bool IsSwitchOnText(const std::string& text) {
  const std::string lower = AsciiLower(text);
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool EnvSwitchOn(const char* name) { return IsSwitchOnText(EnvValue(name).value_or(std::string())); }

double EnvDouble(const char* name, double fallback) {
  const auto text = EnvValue(name);
  if (!text) return fallback;
  const auto value = ParseDouble(*text);
  if (!value || !std::isfinite(*value)) return fallback;
  return *value;
}

std::int64_t EnvInteger(const char* name, std::int64_t fallback) {
  const auto text = EnvValue(name);
  if (!text) return fallback;
  return ParseInteger(*text).value_or(fallback);
}

}  // namespace vell

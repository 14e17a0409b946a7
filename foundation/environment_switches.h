// Developer options from KESTRINE_ environment variables.
//
// Variables are read at every use and never cached. Text values are
// lower-cased (ASCII only) and not trimmed. A switch is on only for "1",
// "on", "yes" or "true" in any case. Numbers are parsed locale-independently;
// a value that is unset, empty, does not parse or is not finite gives the
// caller's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vell {

// The raw value, or std::nullopt when the variable is unset.
std::optional<std::string> EnvValue(const char* name);
// The value lower-cased; empty when unset.
std::string EnvLowerText(const char* name);
// True for "1", "on", "yes", "true" in any case.
bool IsSwitchOnText(const std::string& text);
bool EnvSwitchOn(const char* name);
double EnvDouble(const char* name, double fallback);
std::int64_t EnvInteger(const char* name, std::int64_t fallback);

// ASCII lower-casing, independent of the process locale.
std::string AsciiLower(std::string text);

}  // namespace vell

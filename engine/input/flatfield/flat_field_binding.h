// A flat field as a capture is bound to it: the resolved primary correction
// with its identity key and enabled flag, or, for a trichrome binding (key
// starting with "trichrome_flat_field_v1|"), one correction per channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vell {

struct FlatFieldCalibration;

inline constexpr const char* kTrichromeFlatFieldKeyPrefix = "trichrome_flat_field_v1|";

struct FlatFieldBinding {
  std::shared_ptr<const FlatFieldCalibration> primary;  // may be empty
  std::string key;
  std::uint8_t enabled = 0;
  std::array<std::shared_ptr<const FlatFieldCalibration>, 3> channels;  // trichrome: red, green, blue
};

}  // namespace vell

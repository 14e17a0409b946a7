// The flat-field correction file ("KTFF"): a 48-byte header (magic, schema,
// payload length, payload SHA-256) and a little-endian payload holding the
// recipe and the gain and confidence grid. The one reader and writer of that
// format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/input/flatfield/flat_field_calibration.h"

namespace vell {

inline constexpr std::size_t kFlatFieldHeaderBytes = 48;
inline constexpr std::size_t kFlatFieldMaxFileBytes = 16777216;

// Validates `calibration` and writes its complete file image into `out`
// (replaced only on success). Schema 3 for "mono", else 2 with a primary
// input identity and 1 without. The record's payload identity is neither
// written nor compared.
bool EncodeFlatFieldFile(const FlatFieldCalibration& calibration, std::vector<std::uint8_t>* out,
                         std::string* message = nullptr);

// Parses and checks a complete file image; on success replaces `out`
// entirely, its payload identity set to the SHA-256 of the payload. On
// failure `out` is untouched and `message` says why.
bool DecodeFlatFieldFile(const std::uint8_t* data, std::size_t size, FlatFieldCalibration* out,
                         std::string* message = nullptr);

}  // namespace vell

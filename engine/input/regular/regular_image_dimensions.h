// The size of a regular image read from its header alone, and what decoding
// it whole is planned to cost, so that a small file cannot make the decode
// allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vell {

struct RegularImageDimensions {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t channels = 0;        // samples per pixel the decoder keeps (1 to 4)
  std::uint32_t bytesPerSample = 0;  // 1, 2 or 4
};

// PNG and JPEG headers through libpng and libjpeg, TIFF (the first
// directory) through libtiff; `data` (may be null) is the file in memory.
// Empty when the header cannot be read or the format is not one of these.
std::optional<RegularImageDimensions> ReadRegularImageDimensions(const std::string& path, const std::uint8_t* data,
                                                                 std::size_t size);

// The bytes a whole decode holds at its peak: the decoded picture, its
// unit-float copy, the linear working image and the 8-bit display (when
// wanted). Saturates.
std::uint64_t PlannedRegularDecodeBytes(const RegularImageDimensions& dimensions, bool wantLinear, bool wantDisplay);

}  // namespace vell

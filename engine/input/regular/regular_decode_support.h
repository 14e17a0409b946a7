// Small file helpers of the regular-image decoders: ICC profiles assembled
// from JPEG APP2 markers or a PNG iCCP chunk, whole-file reads and file
// stamps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// The concatenated profile of the JPEG's "ICC_PROFILE" APP2 segments, or
// nothing. `hasIccMarkers` (optional) tells whether such segments exist.
std::vector<std::uint8_t> ReadJpegIccProfile(const std::string& path, bool* hasIccMarkers = nullptr);

// Inflates a zlib stream (any deflate blocks) of at most 16 MiB of output;
// empty on any error, on a wrong checksum or when the output would be
// larger.
std::vector<std::uint8_t> InflateZlib(const std::vector<std::uint8_t>& bytes);
inline constexpr std::size_t kMaxInflatedProfileBytes = 16u * 1024 * 1024;

// The profile of the first iCCP chunk before the image data, or nothing.
std::vector<std::uint8_t> ReadPngIccpProfile(const std::string& path);

// The whole file; empty when it cannot be read or is empty.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

struct FileSizeAndMtime {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool valid = false;
  bool operator==(const FileSizeAndMtime&) const = default;
};
FileSizeAndMtime CaptureFileSizeAndMtime(const std::string& path);

}  // namespace vell

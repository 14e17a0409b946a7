// The table of resources carried inside the program. The build generates its
// contents (see tools/assetgen); this header only declares its shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell {

// One row of the asset table, compiled into the program as constant data.
struct EmbeddedAssetRecord {
  const char* name;            // relative name, compared byte for byte
  const unsigned char* data;   // zlib stream of the asset
  std::uint64_t storedSize;    // length of the zlib stream
  std::uint64_t decodedSize;   // length the zlib stream inflates to
  std::uint64_t finalSize;     // length of the asset as handed to callers
  std::uint32_t crc32;         // zlib crc32 of the final bytes
  const char* sha256;          // SHA-256 of the final bytes, lower-case hex
  std::uint32_t encoding;      // 0 plain, 1 compact cube
};

inline constexpr std::uint32_t kEmbeddedAssetPlain = 0;
inline constexpr std::uint32_t kEmbeddedAssetCompactCube = 1;

// Defined by the generated source.
extern const EmbeddedAssetRecord kEmbeddedAssetTable[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace vell

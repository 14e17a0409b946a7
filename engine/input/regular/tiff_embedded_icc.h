// Reads the embedded ICC profile of a regular TIFF (file or memory image)
// and classifies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

struct EmbeddedIccResult {
  std::vector<std::uint8_t> iccBytes;  // as stored; empty when none
  std::int32_t status = 1;             // RegularIccStatus
  bool flextightX5Linear = false;
};

// Reads from the memory image when both `bytes` and `byteCount` are
// non-zero, else from `path`. Never throws; problems become statuses.
EmbeddedIccResult ReadTiffEmbeddedIcc(const std::string& path, const std::uint8_t* bytes = nullptr,
                                      std::size_t byteCount = 0);

// libtiff message classification shared by the readers of ICC tags:
// messages about the ICC tag with a null count mark the tag invalid (3),
// other ICC messages mark the metadata failed (5). Returns 0 for messages
// that do not concern the ICC tag.
std::int32_t ClassifyTiffIccMessage(const char* text);

}  // namespace vell

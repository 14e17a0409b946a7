// Telling camera RAW files from regular images: a pure test of the file
// name, and a content test through LibRaw where the name is ambiguous
// (".fff" is used by Hasselblad RAWs and Flextight TIFF scans) or unlisted.
#pragma once

#include <cstddef>
#include <string>

namespace vell {

// True when the lower-cased extension is one of the camera RAW extensions.
bool HasRawFileExtension(const std::string& path);

// A listed extension other than ".fff" is trusted without opening anything;
// otherwise LibRaw opens the buffer (when given) or the file.
bool IsCameraRawFile(const std::string& path, const char* data = nullptr, std::size_t size = 0);

// True for ".tif", ".tiff" and ".fff" in any case.
bool HasTiffFamilyExtension(const std::string& path);

}  // namespace vell

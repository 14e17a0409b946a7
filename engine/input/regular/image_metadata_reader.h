// Decoding with the embedded ICC profile: pixels come from OpenCV's
// decoders, the profile from the format's own library (libtiff tag 34675,
// libpng iCCP, libjpeg APP2), because this OpenCV reports no metadata.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

// Pixels as OpenCV decodes them with IMREAD_UNCHANGED (blue-green-red,
// native depth); `icc` receives the embedded profile or stays empty.
cv::Mat ReadImageWithIcc(const std::string& path, std::vector<std::uint8_t>* icc);
cv::Mat DecodeImageWithIcc(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* icc);
cv::Mat DecodeImageWithIcc(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>* icc);

// The embedded profile alone, read from memory by the format's library.
std::vector<std::uint8_t> ReadEmbeddedIccFromMemory(const std::uint8_t* bytes, std::size_t size);

}  // namespace vell

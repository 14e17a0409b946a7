// Small image files written by the tests: TIFFs through libtiff (strips,
// tiles, BigTIFF, ICC, private tags), PNG/JPEG through libpng/libjpeg, and
// NumPy arrays. Pixels are given as OpenCV matrices in red-green-blue
// sample order (what goes into the file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell::testing {

// A fresh temporary folder removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct TiffSpec {
  bool tiled = false;
  std::uint32_t tileWidth = 16;
  std::uint32_t tileLength = 16;
  std::uint32_t rowsPerStrip = 0;  // 0: whole image in one strip
  std::uint16_t compression = 1;
  std::uint16_t planar = 1;
  std::uint16_t orientation = 1;
  int photometric = -1;           // -1: from the channel count
  bool bigTiff = false;
  bool writeIcc = false;          // write the ICC tag (possibly empty)
  std::vector<std::uint8_t> icc;
  std::string software;
  std::string description;
  // Private byte tags (tag number, bytes), written as UNDEFINED with a 32-bit count.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> privateTags;
  int whiteLevel = -1;            // writes tag 50717 when >= 0
  std::uint32_t subfileType = 0;
  // Reduced-resolution images written as SubIFDs of the main image.
  std::vector<cv::Mat> subIfds;
};

// `pixels`: CV_8U/16U/32F with 1, 3 or 4 channels, samples in file order.
bool WriteTiff(const std::string& path, const cv::Mat& pixels, const TiffSpec& spec = {});

// 16/8-bit PNG with optional iCCP (real deflate through libpng).
bool WritePng(const std::string& path, const cv::Mat& rgbOrGray, const std::vector<std::uint8_t>& icc = {},
              bool interlaced = false);
// 8-bit JPEG (1 or 3 channels) with optional ICC split into APP2 chunks.
bool WriteJpeg(const std::string& path, const cv::Mat& rgbOrGray, const std::vector<std::uint8_t>& icc = {},
               bool progressive = false, int quality = 95);

// NumPy file with an explicit header text (for malformed cases) or built
// from a matrix (C order, "<u2", "|u1" or "<f4").
bool WriteNpyRaw(const std::string& path, int major, const std::string& header, const void* data,
                 std::size_t bytes);
bool WriteNpy(const std::string& path, const cv::Mat& m, int major = 1, bool withChannelAxis = true);

// Rewrites the count of `tag` in the first IFD of a classic little-endian
// TIFF (for fixtures libtiff refuses to write, such as an empty ICC tag).
bool PatchTiffTagCount(const std::string& path, std::uint16_t tag, std::uint32_t count);
// Rewrites the inline value of a one-value LONG `tag` in the same IFD.
bool PatchTiffTagInlineValue(const std::string& path, std::uint16_t tag, std::uint32_t value);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Serialised ICC profiles made with Little CMS.
std::vector<std::uint8_t> SrgbIccProfile();
std::vector<std::uint8_t> DisplayP3IccProfile();
std::vector<std::uint8_t> LinearRec2020TestIccProfile();
std::vector<std::uint8_t> CmykIccProfile();
std::vector<std::uint8_t> GrayIccProfile();

}  // namespace vell::testing

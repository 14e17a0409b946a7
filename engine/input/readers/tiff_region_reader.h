// Reads rectangles of large TIFF files block by block within fixed memory
// limits, optionally from a reduced-resolution directory, plus two small
// TIFF probes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
template <typename T> class Rect_;
using Rect = Rect_<int>;
}  // namespace cv

#include "engine/input/readers/tiff_handle.h"

namespace vell {

inline constexpr std::uint64_t kTiffDefaultLimitBytes = 16ull * 1024 * 1024;

struct TiffRegionLimits {
  std::uint64_t maxSingleAlloc = kTiffDefaultLimitBytes;  // libtiff allocations and encoded blocks
  std::uint64_t maxBlockBytes = kTiffDefaultLimitBytes;   // decoded block plus kept metadata
  std::uint64_t maxRegionBytes = kTiffDefaultLimitBytes;  // largest region one read returns
  bool stripChopping = false;                             // "rmC" when set, "rmc" when not
};

struct TiffRegionReader {
  TiffHandle tiff;
  TiffRegionLimits limits;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t matType = 0;  // OpenCV type: CV_8U, CV_16U or CV_32F with 1 or 3 channels
  std::uint32_t blockWidth = 0;
  std::uint32_t blockHeight = 0;
  std::uint64_t blockBytes = 0;
  std::uint32_t cachedBlock = 0;
  bool cachedBlockValid = false;
  bool tiled = false;
  bool previewDirectory = false;
  bool iccTagPresent = false;   // an ICC tag exists, possibly without data
  bool flextightX5 = false;
  bool iccTagDamaged = false;   // libtiff warned about the ICC tag
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> blockBuffer;
  std::string description;
  std::string software;

  TiffRegionReader() = default;
  TiffRegionReader(const TiffRegionReader&) = delete;
  TiffRegionReader& operator=(const TiffRegionReader&) = delete;

  // Bytes per pixel of matType.
  std::uint32_t PixelBytes() const;
  int Channels() const;
};

void DestroyTiffRegionReader(TiffRegionReader* reader);

struct TiffRegionReaderDeleter {
  void operator()(TiffRegionReader* reader) const { DestroyTiffRegionReader(reader); }
};
using TiffRegionReaderPtr = std::unique_ptr<TiffRegionReader, TiffRegionReaderDeleter>;

// Opens the main image. Null on failure with a reason code in `error`;
// `error` is cleared on success.
TiffRegionReaderPtr OpenTiffRegionReader(const std::string& path, const TiffRegionLimits& limits,
                                         std::string* error = nullptr);

// Opens the smallest reduced-resolution directory whose long edge is still
// at least `previewEdge`, else falls back to the main image.
TiffRegionReaderPtr OpenTiffRegionReaderForPreview(const std::string& path,
                                                   const TiffRegionLimits& limits,
                                                   int previewEdge);

// Fills `out` with the pixels of `rect`, colour channels in blue-green-red
// order. Not thread-safe: one reader serves one caller at a time.
bool ReadTiffRegion(TiffRegionReader* reader, const cv::Rect& rect, cv::Mat* out,
                    std::string* error = nullptr);

// Width in the low 32 bits and height in the high 32 bits; 0 when unknown.
std::uint64_t ProbeTiffDimensions(const std::string& path);

// Recognises Flextight X5 linear RGB scans by their private tags, on the
// current directory of an open handle.
bool DetectFlextightX5Scan(::tiff* tif);

// The Software text that marks the program's composed trichrome TIFFs.
inline constexpr const char kTrichromeSoftwareMarker[] = "Kestrine Ridadidi Trichrome";
bool HasTrichromeSoftwareMarker(const std::string& software);

}  // namespace vell

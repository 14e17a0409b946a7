// An opened input that returns any requested rectangle as linear float RGB,
// so that large sources are never held whole in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "engine/input/readers/tiff_region_reader.h"

namespace vell {

struct RawDecodeContext;
class RegionalRawDecoder;
struct CachedRegularIccTransform;
// The resolved flat-field correction of a frame; only its presence matters here.
struct FlatFieldCorrection;
using FlatFieldCorrectionHandle = std::shared_ptr<const FlatFieldCorrection>;

// Reads (rectangle, output, optional reason). On success the output holds
// the rectangle as CV_32FC3 red-green-blue and the reason is cleared; on
// failure the reason holds a code. Copies share whatever file handle and
// mutex the reader captured.
using RegionalReader = std::function<bool(const cv::Rect&, cv::Mat*, std::string*)>;

// Source kinds.
inline constexpr std::int32_t kRegionalKindReader = 0;      // NumPy array or composed trichrome TIFF
inline constexpr std::int32_t kRegionalKindTiff = 2;        // regular colour TIFF
inline constexpr std::int32_t kRegionalKindRaw = 3;         // camera RAW through the regional RAW decoder
inline constexpr std::int32_t kRegionalKindDerived = 5;     // derived from another source by a caller's reader
inline constexpr std::int32_t kRegionalKindFlextightX5 = 6; // 16-bit linear Adobe RGB scan

struct RegionalImageSource {
  RegionalImageSource();
  RegionalImageSource(const RegionalImageSource&) = delete;
  RegionalImageSource& operator=(const RegionalImageSource&) = delete;
  ~RegionalImageSource();

  // Reads one rectangle. TIFF- and RAW-backed sources take no lock: read
  // them from one thread at a time. Reader-based sources lock inside.
  bool ReadRegion(const cv::Rect& rect, cv::Mat* out, std::string* reason = nullptr);

  // Width and height of the source.
  cv::Size SourceSize() const;

  std::shared_ptr<const RawDecodeContext> context;  // copy of the context given at opening
  std::string sourcePath;                           // set only by MakeRegionalImageSource
  cv::Size size;                                    // reader-based sources
  std::int32_t domain = 1;                          // 1 working space, 0 sensor/device RGB
  RegionalReader regionReader;
  std::unique_ptr<RegionalRawDecoder, void (*)(RegionalRawDecoder*)> rawDecoder;
  TiffRegionReaderPtr tiffReader;
  std::unique_ptr<CachedRegularIccTransform> cachedTransform;
  std::int32_t iccStatus = 0;
  std::int32_t kind = 0;
};

using RegionalImageSourcePtr = std::unique_ptr<RegionalImageSource>;

// Opens a NumPy array, a regular colour TIFF (Flextight X5 scans included)
// or a camera RAW. Empty with a reason code when refused; with `tiffOnly`
// a path without a TIFF-family extension is refused without a reason.
RegionalImageSourcePtr OpenRegionalImageSource(const std::string& path, std::string* reason,
                                               FlatFieldCorrectionHandle flatField,
                                               const RawDecodeContext* context, bool tiffOnly,
                                               bool forComposition, bool chopStrips);
RegionalImageSourcePtr OpenRegionalImageSourceWithFlatField(const std::string& path,
                                                            std::string* reason,
                                                            FlatFieldCorrectionHandle flatField,
                                                            const RawDecodeContext* context,
                                                            bool tiffOnly);
RegionalImageSourcePtr OpenRegionalTiffForComposition(const std::string& path,
                                                      const RawDecodeContext* context,
                                                      std::string* reason);
RegionalImageSourcePtr OpenRegionalTiffForPreview(const std::string& path,
                                                  const RawDecodeContext* context,
                                                  std::string* reason);
RegionalImageSourcePtr OpenTrichromeRegionalSource(const std::string& path, std::string* reason,
                                                   const RawDecodeContext* context);

// A source read through the caller's own reader. Empty when the size is not
// positive or the reader is empty.
RegionalImageSourcePtr MakeRegionalImageSource(cv::Size size, RegionalReader reader,
                                               std::int32_t domain, std::string sourcePath,
                                               std::int32_t kind);

// Width and height of a regular TIFF as a regional source would see it.
bool ProbeRegionalSourceSize(const std::string& path, int* width, int* height);

}  // namespace vell

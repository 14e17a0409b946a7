// TIFF entry points: region reader (main and preview directories), the ICC
// reader from file and memory, the trichrome reader, technical mono layout
// and whole-image decoding.
#include <cstdint>

#include <tiffio.h>
#include <opencv2/core.hpp>

#include "engine/input/readers/memory_tiff_client.h"
#include "engine/input/sources/regional_image_source.h"
#include "engine/input/regular/regular_image_decoder.h"
#include "engine/input/readers/technical_mono_tiff.h"
#include "engine/input/regular/tiff_embedded_icc.h"
#include "engine/input/readers/tiff_region_reader.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  const std::string path = fuzz::WriteInput(data, size, ".tif");
  if (path.empty()) return 0;
  ReadTiffEmbeddedIcc(path);
  ReadTiffEmbeddedIcc(path, data, size);
  ProbeTiffDimensions(path);
  TiffRegionLimits limits;
  limits.maxRegionBytes = 4u << 20;
  for (int preview : {0, 64}) {
    TiffRegionReaderPtr reader =
        preview ? OpenTiffRegionReaderForPreview(path, limits, preview) : OpenTiffRegionReader(path, limits);
    if (!reader) continue;
    cv::Mat out;
    const int w = static_cast<int>(reader->width), h = static_cast<int>(reader->height);
    ReadTiffRegion(reader.get(), cv::Rect(0, 0, std::min(w, 64), std::min(h, 64)), &out);
    ReadTiffRegion(reader.get(), cv::Rect(w / 2, h / 2, std::max(1, std::min(w - w / 2, 32)),
                                          std::max(1, std::min(h - h / 2, 32))), &out);
  }
  {
    std::string reason;
    auto source = OpenRegionalTiffForPreview(path, nullptr, &reason);
    if (source) {
      cv::Mat out;
      const cv::Size s = source->SourceSize();
      source->ReadRegion(cv::Rect(0, 0, std::min(s.width, 48), std::min(s.height, 48)), &out, &reason);
    }
  }
  {
    MemoryTiffSource memory{data, size, 0};
    std::int32_t status = 1;
    bool trichrome = false;
    ReadTrichromeTiff(OpenMemoryTiff(memory, &status), &trichrome);
  }
  {
    TIFF* tif = TIFFOpen(path.c_str(), "rC");
    if (tif) {
      TechnicalMonoTiffLayout layout;
      layout.tiff = tif;
      if (ReadTechnicalMonoTiffLayout(&layout) == 0 &&
          static_cast<std::uint64_t>(layout.width) * layout.height <= (4u << 20)) {
        DecodeTechnicalMonoTiff(&layout, 32, nullptr, {}, 0.5);
      }
      TIFFClose(tif);
    }
  }
  DecodeRegularImage(path, true, true, nullptr, 0, nullptr, nullptr, nullptr);
  DecodeRegularImage(path, true, false, data, size, nullptr, nullptr, nullptr);
  std::remove(path.c_str());
  return 0;
}

// Region reading of composed trichrome TIFFs: 16-bit RGB rectangles turned
// into linear float RGB with the source's input ICC binding applied.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/input/regional_image_source.h"
#include "engine/input/tiff_region_reader.h"

namespace vell {

struct RawDecodeContext;

// What a composed-trichrome source's reader holds.
struct TrichromeTiffRegionState {
  TiffRegionReaderPtr reader;
  std::shared_ptr<std::mutex> mutex;               // the source's lock around the TIFF read
  std::shared_ptr<const RawDecodeContext> context;  // for the input ICC binding; may be null
};

// Reads `rect` as CV_32FC3 red-green-blue (1/65535 per step) in the working
// domain of the binding. False with the TIFF reader's reason ("tiff_region_bounds",
// "tiff_region_budget", "tiff_block_decode_failed", ...) or the binding's.
bool ReadTrichromeTiffRegion(TrichromeTiffRegionState& state, const cv::Rect& rect, cv::Mat* out,
                             std::string* error);

// The region reader a composed-trichrome source stores.
RegionalReader MakeTrichromeTiffRegionReader(std::shared_ptr<TrichromeTiffRegionState> state);

}  // namespace vell

// LibRaw's processed (developed) image as an owning handle. Brings in
// LibRaw's headers: include it only from .cpp files of the RAW layer.
#pragma once

#include <libraw/libraw.h>

#include <memory>

#include "engine/input/raw/raw_decode_records.h"

namespace vell {

struct ProcessedImageDeleter {
  void operator()(libraw_processed_image_t* image) const {
    if (image != nullptr) LibRaw::dcraw_clear_mem(image);
  }
};
using ProcessedImagePtr = std::unique_ptr<libraw_processed_image_t, ProcessedImageDeleter>;

// dcraw_make_mem_image; LibRaw's out-of-memory status writes
// "allocation_failed" into the profile. Null when there is no image.
ProcessedImagePtr MakeProcessedImage(LibRaw& raw, RawDecodeProfile* profile = nullptr);

}  // namespace vell

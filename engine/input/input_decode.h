// The one entry point that turns any input file of a roll (camera RAW, DNG,
// regular TIFF, PNG or JPEG, composed trichrome TIFF, NumPy array) into a
// linear float image with its decode report. Failures are an empty image and
// a reason in the report; nothing throws for bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/input/raw/raw_decode_records.h"
#include "foundation/threads/cancel_token.h"

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace vell {

struct FlatFieldCalibration;
struct RawDecodeContext;

// `bytes`/`byteCount`: an optional memory image of the whole file, used only
// when both are non-zero. `allocator` (may be null) receives the final
// image. `flatField` may be empty. `previewOut` (may be null) receives an
// 8-bit blue-green-red display preview. `colorSpaceOverride` is used only
// without a context. `rawOriginal`, `report` and `context` may be null.
//
// A composed trichrome TIFF with a bound flat field is refused with
// "trichrome_flat_field_unsupported": its captures were flat-fielded when
// it was composed. A regular image whose colour profile is unusable comes
// back as the reader gave it, but the report's `decoded` stays false and its
// reason names the profile status.
//
// `cancel` belongs to this call (contexts are shared values and never carry
// one); it is asked before the file is opened and between the decode's
// stages, and a decode it stops ends with "canceled" in the report and an
// empty image.
DecodedInputImage DecodeInputImage(const std::filesystem::path& path, const std::uint8_t* bytes,
                                   std::size_t byteCount, bool halfSize, InputDecodeReport* report,
                                   cv::MatAllocator* allocator,
                                   const std::shared_ptr<const FlatFieldCalibration>& flatField, cv::Mat* previewOut,
                                   std::optional<std::int32_t> colorSpaceOverride, RawOriginalCapture* rawOriginal,
                                   const RawDecodeContext* context, const CancelToken& cancel = {});


}  // namespace vell

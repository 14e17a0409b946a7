// The camera RAW route of the input decode: LibRaw opening, the layout and
// flat-field checks, and development along the banded linear DNG road, the
// program's own camera-space development or LibRaw's own development.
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

// Called by DecodeInputImage once it has reset the report, recorded
// `inputBytes` and validated the context, for a file that IsCameraRawFile
// accepts. Arguments as DecodeInputImage's; `cancel` is asked after the
// open, before every band of the banded road and between the development
// stages. Ends the decode itself: the returned image is final (allocator
// placement, `decoded`, `outputBytes`).
DecodedInputImage DecodeRawInputRoute(const std::filesystem::path& path, const std::uint8_t* bytes,
                                      std::size_t byteCount, bool halfSize, InputDecodeReport* report,
                                      cv::MatAllocator* allocator,
                                      const std::shared_ptr<const FlatFieldCalibration>& flatField,
                                      cv::Mat* previewOut, std::optional<std::int32_t> colorSpaceOverride,
                                      RawOriginalCapture* rawOriginal, const RawDecodeContext* context,
                                      const CancelToken& cancel);

}  // namespace vell

// Replay of a prepared input: a RAW original's camera plane taken before the
// flat-field correction and the colour stages, re-developed for the current
// decode context (a new flat field, input ICC binding or camera colour
// space), or refused with a reason code when it cannot stand for a fresh
// decode.
//
// Pixels are only ever corrected in place when the prepared image is their
// sole holder: a plane that a cache or another record still shares is
// copied first, so a replay never changes what someone else holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/input/raw/raw_decode_records.h"

namespace vell {

struct RawDecodeContext;
struct FlatFieldCalibration;

// Which role of the context's input ICC binding a replay goes through, and
// the per-channel gains applied before it.
struct InputIccReplayRequest {
  std::uint32_t role = 0;  // 0 RAW, 1 RGB
  std::array<float, 3> gains{1.0f, 1.0f, 1.0f};
};

// The replayed input, or an empty image with colorState and sourceLayout 0
// and the reason in `error`. `prepared` may be corrected, copied or have its
// state words updated. `flatField` may be null or hold nothing.
DecodedInputImage CheckPreparedInputReplay(DecodedInputImage* prepared, const RawOriginalProgram& program,
                                           const std::shared_ptr<const FlatFieldCalibration>* flatField,
                                           InputDecodeReport* report, std::string* error,
                                           const RawDecodeContext* context);

// Whether the parent may go through the context's input ICC binding; fills
// the role and gains of `request` when it may.
bool CheckInputIccReplay(const DecodedInputImage& prepared, const RawOriginalProgram& program,
                         const RawDecodeContext* context, InputIccReplayRequest* request, std::string* error);

// The image through the context's binding (destination 0 linear Rec. 2020,
// 1 sRGB); adds the GPU and CPU tile counts to the report's iccCounters.
bool ApplyInputIccReplay(const cv::Mat& image, const InputIccReplayRequest& request, const RawDecodeContext& context,
                         std::uint32_t destination, cv::Mat* out, InputDecodeReport* report, std::string* error);

// The camera-native plane for flat-field metering: corrected by the flat
// field and, for a stage-replay parent, scaled by the stage gains (never its
// matrix); colorState 0. Refusals: "native_meter_parent_unavailable",
// "native_meter_flat_field_incompatible".
DecodedInputImage MeterNativeFlatField(DecodedInputImage* prepared, const RawOriginalProgram& program,
                                       const std::shared_ptr<const FlatFieldCalibration>* flatField,
                                       InputDecodeReport* report, std::string* error,
                                       const RawDecodeContext* context);

}  // namespace vell

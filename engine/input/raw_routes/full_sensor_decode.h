// The program's own full-sensor path for an opened camera RAW: black and
// channel scaling, Bayer demosaicing or X-Trans interpolation (or 2x2 cells
// at half size), linear images, LibRaw's processing where the own path does
// not apply, and the camera-to-working matrix step.
#pragma once

#include <array>
#include <string>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/raw/decoded_raw_image.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"
#include "engine/input/mosaic/sensor_site_table.h"

class LibRaw;

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace vell {

struct RawDecodeProfile;
struct RawOriginalCapture;
struct RawDecodeContext;
struct FlatFieldCalibration;

// Decodes the opened file in `processor` into `result`. An empty image means
// the frame was not decoded here (the caller falls back or reports). Never
// throws for bad input. `flatField` (may be null) is applied in sensor
// coordinates; a failed application leaves the result empty with the reason
// "flat_field_apply_failed:<message>" in the profile.
void DecodeFullBayer(DecodedRawImage& result, LibRaw& processor, int halfSize, int cameraColorSpace,
                     RawDecodeProfile* profile, cv::MatAllocator* allocator, const FlatFieldCalibration* flatField,
                     bool alreadyUnpacked, RawOriginalCapture* captureState, const RawDecodeContext* context);

// Row-major camera-RGB-to-working matrix of a code with working primaries
// (5 to 9) through LibRaw's own matrix; false for other codes.
bool CameraToWorkingMatrix(LibRaw& processor, int cameraColorSpace, std::array<double, 9>& matrix);

// The matrix step of a colour-space code with the flag and target of the
// own paths (codes outside 4 to 10 skip it), or with `libRawRoute` those of
// the LibRaw camera RGB routes (flag 0, only code 3 skips). `defer` records
// without applying (see ApplyCameraToWorkingMatrix).
void ApplyCameraMatrixForCode(LibRaw& processor, const CameraConstants& constants, const std::array<float, 4>& white,
                              const SensorChannelScaling& scaling, int cameraColorSpace, cv::Mat& image,
                              RawOriginalCapture* captureState, bool libRawRoute = false, bool defer = false);

// The flat-field step of a sensor decode. An active capture first keeps the
// image as its pre-correction camera plane (shared when no flat field
// follows and the decode defers or is sensor-clean, a copy otherwise) with
// the sampling geometry, marks it pending and clears its post-operations.
// Then the flat field, when given, is applied with the offsets and scales
// (its time goes to the profile). False with "flat_field_apply_failed:" and
// the message in `reason` when the application fails.
bool ApplyRawFlatField(cv::Mat& image, const FlatFieldCalibration* flatField, RawDecodeProfile* profile,
                       std::string* reason, RawOriginalCapture* capture, bool defer, double offsetX, double offsetY,
                       double scaleX, double scaleY);

// True when the smallest sample is at least 1, or above 0.98 with a mean
// above 0.995 and a spread below 0.0001; needs 128 finite samples.
bool IsUniformlyClippedFrame(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window);

}  // namespace vell

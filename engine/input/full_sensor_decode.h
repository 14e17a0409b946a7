// The program's own full-sensor path for an opened camera RAW: black and
// channel scaling, Bayer demosaicing or X-Trans interpolation (or 2x2 cells
// at half size), linear images, LibRaw's processing where the own path does
// not apply, and the camera-to-working matrix step.
#pragma once

#include <array>

#include "engine/input/decoded_raw_image.h"
#include "engine/input/sensor_site_table.h"

class LibRaw;

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace vell {

struct RawDecodeProfile;
struct RawOriginalCapture;
struct RawDecodeContext;
struct RawFlatFieldBinding;

// Decodes the opened file in `processor` into `result`. An empty image means
// the frame was not decoded here (the caller falls back or reports). Never
// throws for bad input. A flat field cannot be applied by this build: a
// non-null `flatField` yields an empty image with the reason
// "flat_field_apply_failed:unavailable".
void DecodeFullBayer(DecodedRawImage& result, LibRaw& processor, int halfSize, int cameraColorSpace,
                     RawDecodeProfile* profile, cv::MatAllocator* allocator, const RawFlatFieldBinding* flatField,
                     bool alreadyUnpacked, RawOriginalCapture* captureState, const RawDecodeContext* context);

// Row-major camera-RGB-to-working matrix of a code with working primaries
// (5 to 9); false for other codes (the image stays in camera RGB).
bool CameraToWorkingMatrix(LibRaw& processor, int cameraColorSpace, std::array<double, 9>& matrix);

// Camera-to-working matrix step for a colour-space code: nothing for codes
// outside 4 to 10 (3 to 10 with `libRawRoute`), camera RGB to working
// primaries through the file's camera matrix for codes 5 to 9.
void ApplyCameraMatrixForCode(LibRaw& processor, int cameraColorSpace, cv::Mat& image, bool libRawRoute = false);

// True when the smallest sample is at least 1, or above 0.98 with a mean
// above 0.995 and a spread below 0.0001; needs 128 finite samples.
bool IsUniformlyClippedFrame(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window);

}  // namespace vell

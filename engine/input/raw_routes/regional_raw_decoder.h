// Regional decoding of camera RAW files: a file is opened and unpacked once,
// its levels, scaling and white balance fixed, and a regional decoder family
// chosen; afterwards any rectangle of the visible image is returned as linear
// RGB with the same colour pipeline as a whole decode, and full-width bands
// of rows can be read together with their development program. A family
// that cannot give the same result as a whole decode refuses at opening with
// a reason code, so that the caller decodes the whole file instead.
//
// A decoder is not safe for concurrent use; different decoders are
// independent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/raw_routes/regional_raw_decode_setup.h"

namespace cv {
template <typename T>
class Rect_;
using Rect = Rect_<int>;
}  // namespace cv

namespace vell {

class RegionalRawDecoder;
struct FlatFieldCalibration;
struct InputAssetIdentity;
struct LinearDngTileReader;
struct RawDecodeContext;
struct RawDecodeProfile;
struct RawOriginalCapture;
struct RawOriginalProgram;
struct DecodedRawImage;

// Strategy names.
inline constexpr const char* kRegionalTiledLinearDng = "tiled_lossless_linear_dng_v1";
inline constexpr const char* kRegionalPhaseOne = "phase_one_corrected_bayer_tile_v1";

// Bands of the tiled linear DNG route are at most this many rows.
inline constexpr int kRegionalLinearDngBandRows = 96;

// Opens `path` for regional reads. `flatField` (may be null) is applied to
// every rectangle; `flatFieldIdentity`, when given, is checked against the
// file first. `expectedWidth` and `expectedHeight` are the size of a tiled
// linear DNG recorded earlier, or 0. Null with a reason code when refused;
// on success the reason holds the strategy name.
std::unique_ptr<RegionalRawDecoder> OpenRegionalRawDecoder(const std::string& path, std::string* reason,
                                                           std::shared_ptr<const FlatFieldCalibration> flatField,
                                                           RawDecodeProfile* profile, const RawDecodeContext* context,
                                                           int expectedWidth = 0, int expectedHeight = 0,
                                                           const InputAssetIdentity* flatFieldIdentity = nullptr);

// Visible size of an opened decoder.
cv::Size RegionalRawDecoderSize(const RegionalRawDecoder& decoder);

// The rectangle (visible coordinates) as CV_32FC3 linear RGB. A failed
// rectangle leaves the decoder usable.
bool RegionalDemosaic(RegionalRawDecoder& decoder, const cv::Rect& rect, cv::Mat* output, std::string* reason,
                      RawOriginalCapture* capture = nullptr);

// Full-width rows [firstRow, firstRow + rowCount) and the program that
// develops them.
bool DecodeSensorRows(RegionalRawDecoder* decoder, int firstRow, int rowCount, DecodedRawImage* output,
                      RawOriginalProgram* program, std::string* reason);

// The bands of the tiled linear DNG route: the rectangle read in bands of at
// most kRegionalLinearDngBandRows rows into `output` (CV_32FC3).
bool ReadLinearDngBands(LinearDngTileReader& reader, const cv::Rect& rect, cv::Mat& output, std::string* reason);

// Tiled demosaics of a rectangle of the decoder's visible frame of
// `width` x `height` (the Bayer bilinear demosaic in tiles of 1024 x 2048
// with 2-sample margins). The lookup variant reads each sample through the
// decoder's per-colour table; the scaled one applies black and scale per
// site. `output` becomes CV_32FC3 of the rectangle's size; false on refused
// arguments or a failed tile (the output must then not be used).
bool DemosaicRawRegionLut(int width, int height, int code, const RegionalRawDecoder& decoder, cv::Mat& output,
                          const cv::Rect& rect, float ceiling);
bool DemosaicRawRegionScaled(int width, int height, int code, const RegionalRawDecoder& decoder, cv::Mat& output,
                             const cv::Rect& rect, float ceiling);

}  // namespace vell

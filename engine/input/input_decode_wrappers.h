// Decodes built on the input decode entry: RAW originals prepared for replay,
// the camera-side plane of a flat-field generator, the display image of any
// source and the plane of a technical mono input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/readers/decoded_image.h"

namespace vell {

struct RawDecodeContext;

// Decodes a file (or bytes already in memory; the path then only names the
// file) into its RAW original: the input decode with a recording capture,
// no flat field and no colour-space override. The buffer variant returns an
// empty original for null data or size 0.
RawOriginalImage DecodePreparedInputImage(const std::string& path, bool halfSize, InputDecodeReport* report,
                                          bool wantDisplay, cv::MatAllocator* allocator,
                                          const RawDecodeContext* context);
RawOriginalImage DecodePreparedInputBuffer(const std::string& path, const std::uint8_t* data, std::size_t size,
                                           bool halfSize, InputDecodeReport* report, bool wantDisplay,
                                           cv::MatAllocator* allocator, const RawDecodeContext* context);

// The camera-side plane a flat-field generator measures, from a camera RAW
// held in memory. Without a context: the sensor-native decode (camera
// colour-space code 3). With one: the prepared decode's reduced plane (its
// original for a full-size decode whose reduced plane follows the camera
// plane); "flat_field_context_node_unavailable" when there is none.
DecodedInputImage DecodeFlatFieldContextNode(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             bool halfSize, InputDecodeReport* report,
                                             const RawDecodeContext* context);

// The display image (CV_8UC3 blue-green-red sRGB) of a NumPy array, a
// composed trichrome TIFF, a regular image or a camera RAW (with a context
// through the input decode's preview, without one through LibRaw's own
// half-size sRGB development); empty on failure.
cv::Mat DecodeSourceImage(const std::string& path, const RawDecodeContext* context);

// The single-channel image of a technical mono input through the input
// decode (the memory image when `data` and `dataLength` are given; no
// display). A result that is empty or has more than one channel is refused:
// "technical_mono_channel_layout_unsupported" in the report, `decoded`
// false, an empty image.
DecodedImage DecodeTechnicalMonoPlane(const std::uint8_t* data, std::size_t dataLength, const std::string& path,
                                      bool halfSize, InputDecodeReport* report, const RawDecodeContext* context);

}  // namespace vell

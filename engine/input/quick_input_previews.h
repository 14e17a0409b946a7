// Thin decode wrappers that give other parts of the program quick images:
// a single-channel preview of a regular image, a technical monochrome DNG
// held in memory, and an input decode that also returns its display
// rendering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "engine/input/raw/raw_decode_records.h"

namespace vell {

struct FlatFieldCalibration;
struct RawDecodeContext;

// A one-channel 8- or 16-bit regular image (never a camera RAW or a NumPy
// array) as CV_32FC1 in 0..1, shrunk with area interpolation so that its
// long edge is at most maxEdge; colorState 0. Empty otherwise.
DecodedInputImage ReadMonoPreviewImage(const std::filesystem::path& path, int maxEdge);

// A technical monochrome DNG held in memory, decoded at half size in
// sensor orientation (the file must qualify as technical monochrome); no
// report, context or flat field. Empty (both words 0) for null data or
// size 0, and when the decode fails.
DecodedInputImage DecodeTechnicalMonoBuffer(const std::filesystem::path& path, const std::uint8_t* data,
                                            std::size_t size);

// DecodeInputImage with its display output; the decode takes over the
// flat field.
std::pair<DecodedInputImage, cv::Mat> DecodeInputWithDisplay(const std::filesystem::path& path, bool halfSize,
                                                             InputDecodeReport* report, cv::MatAllocator* allocator,
                                                             std::shared_ptr<const FlatFieldCalibration> flatField,
                                                             const RawDecodeContext* context);

// The same over a memory image of the file; empty images without decoding
// for null data or size 0 (the flat field is then left alone).
std::pair<DecodedInputImage, cv::Mat> DecodeInputBufferWithDisplay(
    const std::filesystem::path& path, const std::uint8_t* data, std::size_t size, bool halfSize,
    InputDecodeReport* report, cv::MatAllocator* allocator, std::shared_ptr<const FlatFieldCalibration> flatField,
    const RawDecodeContext* context);

}  // namespace vell

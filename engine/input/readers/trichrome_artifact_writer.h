// Writes the 16-bit RGB artifact TIFF of a trichrome capture group, from a
// composed float image or streamed from three technical monochrome TIFFs.
// The file appears under its name only when complete: it is written to an
// exclusive temporary sibling, synced and renamed into place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "foundation/threads/cancel_token.h"

namespace vell {

struct FlatFieldCalibration;

// colorState 1: linear Rec.2020 with its ICC profile; otherwise device RGB.
bool WriteTrichromeArtifactTiff(const cv::Mat& image, const std::string& destination, int colorState,
                                std::string* error = nullptr);

// 0 written, 1 a source is not a technical monochrome TIFF, 2 other
// failure, 3 a flat-field gain drove a sample above 65535.
int StreamTechnicalMonoTrichromeArtifact(const std::array<std::string, 3>& sources, const std::string& destination,
                                         std::uint32_t* width, std::uint32_t* height, std::string* error,
                                         std::uint64_t budgetBytes,
                                         const std::array<const FlatFieldCalibration*, 3>& flatFields,
                                         const std::array<std::uint32_t, 2>* expectedExtent,
                                         const CancelToken& cancelled);

// 1 empty or not CV_32FC3, 2 a value is not finite, 3 a value outside 0..1.
int CheckArtifactSamples(const cv::Mat& image);

// ".kestrine-part-<steady count>-<counter>" in the destination's folder.
std::string MakeArtifactTempPath(const std::string& destination);
bool RenamePath(const std::string& from, const std::string& to);

}  // namespace vell

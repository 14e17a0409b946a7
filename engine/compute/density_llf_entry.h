// The checks every backend's density LLF entry makes before it applies
// anything, so that the backends refuse and answer alike.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vell {

struct DensityLlfRequest;

// How a density LLF entry proceeds: refused (an empty answer), the plain
// apply (zero strengths and no delta field; `llfField` then holds a zero
// field), or the apply with the LLF.
enum class DensityLlfRoad { kRefused, kPlain, kFiltered };

// Releases `llfField` when given. Refused without a request, for an input
// other than a non-empty CV_32FC3 image, parameters outside
// IsValidDensityLlfParams, or a delta field that is not a finite CV_32FC1
// of the image's size.
DensityLlfRoad CheckDensityLlfRequest(const cv::Mat& transmittance, const DensityLlfRequest* llf, cv::Mat* llfField);

// A spectral response converts only through its frozen table, and only for
// a request that filters nothing (both strengths 0, no delta field).
// Releases `llfField` when given.
bool AdmitsSpectralDensityLlf(const DensityLlfRequest* llf, bool hasSpectralTable, cv::Mat* llfField);

}  // namespace vell

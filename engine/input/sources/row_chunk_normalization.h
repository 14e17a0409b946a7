// The technical normalisation of a band of decoded rows, for decodes that
// never hold the whole image: the same per-pixel rules as the tiles of a
// prepared linear source (channel gains, the context's matrix, the input
// CCM), with the band's peak handed back so the caller can rescale once at
// the end.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "engine/input/camera/ccm_matrix.h"

namespace vell {

struct FrameSourceContext;
struct RawDecodeContext;

// What a row-bounded decode normalises with: the input CCM and the decode
// flags the frame was requested with.
struct TechnicalNormalizationParams {
  CcmMatrix ccm{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::int32_t decodeFlags = 0;
};

// True when the rows of this camera colour-space code are already
// colour-normalised, so that the input CCM and the context's matrix are left
// out: the CCM bypass switch, code 10 unless the bound profile inverts in
// camera-native RGB, and codes 1, 4, 5, 6 and 10.
bool UseColorNormalization(std::int32_t colorSpaceCode, const RawDecodeContext* context);

// Normalises a CV_32FC3 band in place and returns its largest sample after
// normalisation (minus infinity for an empty or non-CV_32FC3 band; NaN
// samples skipped). Spectral-native decodes keep their camera-linear values
// and only measure the peak.
float NormalizeRowChunk(cv::Mat& chunk, const TechnicalNormalizationParams& normalization,
                        const FrameSourceContext& source, std::int32_t colorSpaceCode, bool colorNormalization);

// The source's last conversion: its normalised capture (scan-shutter) scale,
// when set and not 1.
void ApplySourceScale(cv::Mat& image, const FrameSourceContext& source);

}  // namespace vell

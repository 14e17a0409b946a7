// A technically normalised preview of one file at a bounded long edge,
// without decoding the full-resolution image into memory: TIFF-family files
// through a prepared linear source, JPEG and PNG through the regular row
// decoder with the same normalisation applied strip by strip.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

#include "foundation/threads/cancel_token.h"
#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/sources/downscaled_regional_render.h"

namespace vell {

struct FrameSourceContext;

// Empty on refusal or failure (reason texts from the readers and the
// planner where they give one). Refused outright: lens geometry other than
// the identity, a requested or bound flat field, spectral native sources,
// trichrome composites and frames whose spectral context no longer matches.
cv::Mat RenderNormalizedPreview(const std::string& path, unsigned targetLongEdge, const CcmMatrix& ccm,
                                const FrameSourceContext& context, int mode, const CancelToken& cancel,
                                std::string* error = nullptr);

}  // namespace vell

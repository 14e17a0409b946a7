#include "engine/input/sources/row_chunk_normalization.h"

#include <limits>

#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/prepared_linear_source.h"
#include "engine/input/sources/prepared_source_planning.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/sources/working_image_measures.h"

namespace vell {

bool UseColorNormalization(std::int32_t colorSpaceCode, const RawDecodeContext* context) {
  // One rule with the prepared sources: a normalised code skips the CCM.
  return SkipsInputCcm(colorSpaceCode, context);
}

float NormalizeRowChunk(cv::Mat& chunk, const TechnicalNormalizationParams& normalization,
                        const FrameSourceContext& source, std::int32_t colorSpaceCode, bool colorNormalization) {
  if (chunk.empty() || chunk.type() != CV_32FC3) return -std::numeric_limits<float>::infinity();
  const RawDecodeContext* raw = source.rawContext.get();
  if (raw && raw->sourceIntent == kRawIntentSpectralNative) return MaxChannelValue(chunk);
  return ApplyTechnicalNormalization(chunk, normalization.ccm, source, colorSpaceCode, colorNormalization);
}

void ApplySourceScale(cv::Mat& image, const FrameSourceContext& source) { ApplyScanShutterFactor(image, source); }

}  // namespace vell

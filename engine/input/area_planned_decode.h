// Reduced working images of camera RAW frames without the full-resolution
// image: the frame's rows are developed 32 at a time by the half-row RAW
// decoder, each chunk is normalised, resized to the output width and added
// into the output rows by a vertical plan (Lanczos-4, or area averaging).
// Memory stays at the output, one chunk and its resized copy (plus the
// decoder's mosaic). Sources whose processing needs the whole image (lens
// geometry, grey conversion, trichrome composites, the post-CCM floor) are
// refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "foundation/threads/cancel_token.h"
#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/sources/downscaled_regional_render.h"
#include "engine/input/sources/row_chunk_normalization.h"
#include "engine/input/sources/working_image_normalization.h"

namespace vell {

struct FrameSourceContext;
struct InputDecodeReport;

// What the caller lends the decode: `canceled` is asked before the decoder
// opens, after it opens, before every chunk and before finishing.
struct AreaDecodeHooks {
  CancelToken canceled;
};

// The decode's measurements, in the record the whole-image decode fills:
//   decode      the decoder's own stage durations (open, unpack, setup,
//               cell reduction, colour step, flat field)
//   ccm         normalisation of the chunks
//   scale       finalisation: the rescale to the peak and the capture scale
//   resampling  horizontal resize and vertical accumulation
//   total       the whole call (also written on refusals after the entry
//               checks)
// The other fields stay 0.
using AreaDecodeTimings = WorkingImageTimings;

// Source rows developed at a time.
inline constexpr int kAreaDecodeChunkRows = 32;

// Vertical plans: per source row, the output rows it adds into.
using AreaRowPlan = AreaRowTable;
using LanczosRowPlan = LanczosRowTable;

// Area averaging of `sourceRows` into `outputRows` rows, `sourcePerOutput`
// (1/k) source rows per output row. Empty for counts or a scale that cannot
// form a plan (scale below 1 or not finite, fewer source than output rows).
AreaRowPlan BuildAreaRowPlan(int sourceRows, int outputRows, double sourcePerOutput);
// Lanczos-4 weights shrinking `sourceRows` rows to `outputRows`; empty when
// there are fewer source than output rows.
LanczosRowPlan BuildLanczosRowPlan(int sourceRows, int outputRows);

// Output size for a source of `rows` x `columns` and a target long edge:
// never larger than the source; Lanczos mode truncates, area mode rounds.
// Empty for a target below 1 or an empty source.
cv::Size AreaPlannedOutputSize(int rows, int columns, std::int32_t targetLongEdge, bool lanczos);

// Decodes the RAW at `path` (or its bytes, when `bytes` and `byteCount` are
// given) to a CV_32FC3 working image whose long edge is at most
// `targetLongEdge`. Empty on refusal, with the reason in *identityOrReason
// (and the report's reason); on success *identityOrReason holds the
// decoder's identity text. `rawRowsOut`, when given, receives the raw
// samples of the decoded window, or is released. Re-entrant.
cv::Mat DecodeAreaPlannedSource(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                std::int32_t targetLongEdge, const TechnicalNormalizationParams& normalization,
                                const FrameSourceContext& source, const AreaDecodeHooks& hooks,
                                std::string* identityOrReason, InputDecodeReport* report,
                                AreaDecodeTimings* timings, cv::Mat* rawRowsOut, bool lanczos);

// The decode of a file already in memory, in Lanczos mode. No bytes give an
// empty image ("empty_source_buffer").
cv::Mat DecodeAreaPlannedFromMemory(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                    std::int32_t decodeFlags, const CcmMatrix& ccm, const FrameSourceContext& source,
                                    std::int32_t targetLongEdge, const AreaDecodeHooks& hooks,
                                    std::string* identityOrReason, InputDecodeReport* report,
                                    AreaDecodeTimings* timings, cv::Mat* rawRowsOut);

}  // namespace vell

// Turning a frame's source into an unprepared prepared linear source:
// the checks that a request can be served by regions at all, with a reason
// code for every refusal, and the rules that decide which normalisation
// steps apply.
#pragma once

#include <cstdint>
#include <string>

#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/sources/prepared_linear_source.h"
#include "engine/input/sources/regional_image_source.h"

namespace vell {

struct FrameSourceContext;
struct RawDecodeContext;

// Open flags of a final source request.
inline constexpr std::uint32_t kFinalSourceTiffOnly = 1u;

// True for mode "off", or k1..k4 all 0 with scale 1.
bool IsIdentityLensGeometry(const FrameSourceContext& context);

// Plans an opened source. The source is moved into the result; on refusal
// (empty result, reason in *error) it stays with the caller.
PreparedLinearSourcePtr PlanPreparedSourceRegions(RegionalImageSourcePtr& source, const CcmMatrix& ccm,
                                                  const FrameSourceContext& context, std::string* error = nullptr);

// Checks the spectral identity and flat-field binding, opens the path
// regionally and plans it.
PreparedLinearSourcePtr ValidateFinalSourceRequest(const std::string& path, const CcmMatrix& ccm,
                                                   const FrameSourceContext& context, std::string* error = nullptr,
                                                   std::uint32_t openFlags = 0);

// The source keeps its RAW capture scale (no division by its peak).
bool UsesLinearRawCaptureScale(const FrameSourceContext& context, std::int32_t sourceKind);
// The input CCM (and the context's matrix) are not applied for this code.
bool SkipsInputCcm(std::int32_t colorSpaceCode, const RawDecodeContext* context);
// The path-based form of the peak rule, for callers without an opened source.
bool NeedsPeakNormalization(const FrameSourceContext& context, const std::string& path);

}  // namespace vell

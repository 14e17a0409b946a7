// The working source of a positive render: the frame's pixels, read by
// rectangle in the linear Rec.2020 working domain, with the positive
// adjustments and the bridge into ACEScg. Its processing key names every
// rendered result; its local source key names the local tone statistics,
// which change only with the source, the bridge and the pre-tone settings.
// The local analysis reads the source tile by tile into the statistics
// mosaic and builds the guide of the local tone operator; a guide can also
// be built from a mosaic the caller kept.
//
// Failures leave one reason (cleared on entry) and an empty result; nothing
// throws. Work stops with "superseded" when the cancel token asks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "engine/color/adjust/positive_adjust_params.h"
#include "engine/color/adjust/positive_local_tone.h"
#include "engine/compute/interface/apply_backend.h"
#include "foundation/threads/cancel_token.h"
#include "project/records/positive_adjust.h"

namespace vell {

struct OcioTransform;

// A region reader of the source: (rectangle in source pixels, output,
// optional reason) -> bool, delivering CV_32FC3 in the bridge's source
// domain. The readers of the input layer have this shape.
using PositiveRegionReader = std::function<bool(const cv::Rect&, cv::Mat*, std::string*)>;

// Immutable once prepared; shared by the request and every tile render.
struct PositiveWorkingSource {
  PositiveAdjust adjust;
  PositiveAdjustParams params;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string identity;                         // the caller's identity of the source pixels
  std::shared_ptr<const OcioTransform> bridge;  // Linear Rec.2020 -> ACEScg
};

// Immutable once returned. The field lives on the GPU backend that built it
// or on the CPU, never both.
struct PositiveLocalToneGuide {
  PositiveLocalGrid grid;
  std::string sourceKey;
  GpuImageHandle gpuField;
  cv::Mat cpuField;  // CV_32FC3
};

std::shared_ptr<const PositiveWorkingSource> PreparePositiveWorkingSource(
    const PositiveAdjust& adjust, int width, int height, std::string identity,
    std::shared_ptr<const OcioTransform> bridge, std::string* reason = nullptr);

// "positive_processing:v1|source=<len>:<identity>|bridge=<len>:<key>
// |math=strict_float_v1|adjust=<adjust key>|width=<w>|height=<h>".
std::string BuildPositiveProcessingKey(const PositiveWorkingSource& source);
// 64 hex digits, or empty when the source has no identity (or no grid).
std::string BuildWorkingSourceLocalKey(const PositiveWorkingSource& source);

// Reads the whole source in analysis tiles. `mosaic`, when given, receives
// the statistics on success.
std::shared_ptr<const PositiveLocalToneGuide> RunPositiveLocalAnalysis(
    const std::shared_ptr<const PositiveWorkingSource>& source, const PositiveRegionReader& reader,
    ApplyBackend& backend, int execution, const CancelToken& cancel, std::string* reason = nullptr,
    cv::Mat* mosaic = nullptr);

// The guide from a statistics mosaic kept under `expectedKey`; refused when
// that is not the source's local source key.
std::shared_ptr<const PositiveLocalToneGuide> BuildPositiveLocalToneGuide(
    const std::shared_ptr<const PositiveWorkingSource>& source, const cv::Mat& statistics,
    std::string_view expectedKey, ApplyBackend& backend, int execution, const CancelToken& cancel,
    std::string* reason = nullptr);

}  // namespace vell

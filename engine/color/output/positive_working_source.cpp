#include "engine/color/output/positive_working_source.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

#include "engine/color/color_reasons.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/output/positive_output_render.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

using GuidePtr = std::shared_ptr<const PositiveLocalToneGuide>;

// Every failure: one reason and no result.
template <class Result = GuidePtr>
Result Fail(std::string* reason, const std::string& code) {
  if (reason != nullptr) *reason = code;
  return Result{};
}

const std::string& BridgeKey(const PositiveWorkingSource& source) {
  static const std::string kNone;
  return source.bridge != nullptr ? source.bridge->key : kNone;
}

bool IsGpuExecution(int execution) { return execution == kPositiveExecutionGpu; }

cv::Mat ReduceTile(const cv::Mat& preToned, const PositiveLocalGrid& grid, const PositiveAnalysisTile& tile,
                   ApplyBackend& backend, int execution) {
  if (!IsGpuExecution(execution)) return ReducePositiveTileStatistics(preToned, grid, tile);
  cv::Mat cells;
  if (!backend.PositiveLocalReduce(preToned, grid, tile, cells)) return {};
  return cells;
}

}  // namespace

std::shared_ptr<const PositiveWorkingSource> PreparePositiveWorkingSource(
    const PositiveAdjust& adjust, int width, int height, std::string identity,
    std::shared_ptr<const OcioTransform> bridge, std::string* reason) {
  using SourcePtr = std::shared_ptr<const PositiveWorkingSource>;
  if (reason != nullptr) reason->clear();
  std::string why;
  if (!ValidatePositiveAdjust(adjust, &why)) return Fail<SourcePtr>(reason, why);
  if (width < 1 || height < 1) return Fail<SourcePtr>(reason, color_reason::kPositiveSourceSizeInvalid);
  if (bridge == nullptr || bridge->source != "Linear Rec.2020" || bridge->destination != "ACEScg") {
    return Fail<SourcePtr>(reason, color_reason::kPositiveWorkingBridgeDomainMismatch);
  }
  const std::optional<PositiveAdjustParams> params = BuildPositiveAdjustParams(adjust, &why);
  if (!params) return Fail<SourcePtr>(reason, why);
  auto source = std::make_shared<PositiveWorkingSource>();
  source->adjust = adjust;
  source->params = *params;
  source->width = width;
  source->height = height;
  source->identity = std::move(identity);
  source->bridge = std::move(bridge);
  return source;
}

std::string BuildPositiveProcessingKey(const PositiveWorkingSource& source) {
  std::string key = "positive_processing:v1|source=";
  key += LengthPrefixed(source.identity);
  key += "|bridge=";
  key += LengthPrefixed(BridgeKey(source));
  key += "|math=strict_float_v1|adjust=";
  key += BuildPositiveAdjustKey(source.adjust);
  key += "|width=";
  key += FormatInteger(source.width);
  key += "|height=";
  key += FormatInteger(source.height);
  return key;
}

std::string BuildWorkingSourceLocalKey(const PositiveWorkingSource& source) {
  if (source.identity.empty()) return {};
  std::string text = LengthPrefixed(source.identity);
  text += "|bridge=";
  text += LengthPrefixed(BridgeKey(source));
  text += "|math=strict_float_v1";
  const PositiveLocalGrid grid = ComputePositiveLocalGrid(source.width, source.height);
  return BuildPositiveLocalSourceKey(text.data(), text.size(), source.adjust, grid);
}

std::shared_ptr<const PositiveLocalToneGuide> RunPositiveLocalAnalysis(
    const std::shared_ptr<const PositiveWorkingSource>& source, const PositiveRegionReader& reader,
    ApplyBackend& backend, int execution, const CancelToken& cancel, std::string* reason, cv::Mat* mosaic) {
  if (reason != nullptr) reason->clear();
  if (source == nullptr || !IsKnownPositiveExecution(execution) || !reader) {
    return Fail(reason, color_reason::kPositiveAnalysisRequestInvalid);
  }
  try {
    if (IsGpuExecution(execution) && !backend.IsGpu()) {
      return Fail(reason, color_reason::kPositiveAnalysisGpuUnavailable);
    }
    const PositiveLocalGrid grid = ComputePositiveLocalGrid(source->width, source->height);
    const std::string sourceKey = BuildWorkingSourceLocalKey(*source);
    if (sourceKey.empty()) return Fail(reason, color_reason::kPositiveAnalysisSourceIdentityMissing);

    cv::Mat statistics(grid.gridHeight, grid.gridWidth, CV_32FC3, cv::Scalar::all(0));
    for (const PositiveAnalysisTile& tile : PlanPositiveAnalysisTiles(grid)) {
      if (cancel.Cancelled()) return Fail(reason, color_reason::kSuperseded);
      const cv::Rect rect(tile.sourceX, tile.sourceY, tile.sourceWidth, tile.sourceHeight);
      cv::Mat pixels;
      std::string why;
      if (!reader(rect, &pixels, &why)) return Fail(reason, why);
      if (!IsValidPositiveAnalysisTile(grid, tile, pixels)) {
        return Fail(reason, color_reason::kPositiveAnalysisSourceTileInvalid);
      }
      cv::Mat bridged;
      if (!ConvertPositiveColourBridge(pixels, source->bridge.get(), backend, execution, &bridged, &why)) {
        return Fail(reason, why);
      }
      cv::Mat preToned;
      if (!ApplyPositiveAdjustStage(bridged, source->params, kPositivePreToneStage, backend, execution, preToned)) {
        return Fail(reason, color_reason::kPositivePreToneFailed);
      }
      const cv::Mat cells = ReduceTile(preToned, grid, tile, backend, execution);
      if (cells.empty() || cells.type() != CV_32FC3 || cells.rows != tile.gridHeight || cells.cols != tile.gridWidth) {
        return Fail(reason, color_reason::kPositiveAnalysisReductionFailed);
      }
      cells.copyTo(statistics(cv::Rect(tile.gridX, tile.gridY, tile.gridWidth, tile.gridHeight)));
    }
    if (cancel.Cancelled()) return Fail(reason, color_reason::kSuperseded);
    GuidePtr guide = BuildPositiveLocalToneGuide(source, statistics, sourceKey, backend, execution, cancel, reason);
    if (guide == nullptr) return nullptr;
    if (cancel.Cancelled()) return Fail(reason, color_reason::kSuperseded);
    if (mosaic != nullptr) *mosaic = statistics;
    return guide;
  } catch (...) {
    return Fail(reason, color_reason::kPositiveAnalysisFailed);
  }
}

std::shared_ptr<const PositiveLocalToneGuide> BuildPositiveLocalToneGuide(
    const std::shared_ptr<const PositiveWorkingSource>& source, const cv::Mat& statistics,
    std::string_view expectedKey, ApplyBackend& backend, int execution, const CancelToken& cancel,
    std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (source == nullptr || !IsKnownPositiveExecution(execution)) {
    return Fail(reason, color_reason::kPositiveAnalysisRequestInvalid);
  }
  try {
    if (cancel.Cancelled()) return Fail(reason, color_reason::kSuperseded);
    auto guide = std::make_shared<PositiveLocalToneGuide>();
    guide->grid = ComputePositiveLocalGrid(source->width, source->height);
    guide->sourceKey = BuildWorkingSourceLocalKey(*source);
    if (guide->sourceKey.empty() || guide->sourceKey != expectedKey) {
      return Fail(reason, color_reason::kPositiveAnalysisSourceMismatch);
    }
    if (!IsValidPositiveLocalStatistics(statistics, guide->grid)) {
      return Fail(reason, color_reason::kPositiveAnalysisGuideInvalid);
    }
    if (IsGpuExecution(execution)) {
      if (!backend.IsGpu()) return Fail(reason, color_reason::kPositiveAnalysisGpuUnavailable);
      guide->gpuField = backend.PositiveLocalAnalysis(statistics, guide->grid);
    } else {
      guide->cpuField = BuildPositiveLocalToneField(statistics, guide->grid);
    }
    if (guide->gpuField == nullptr && guide->cpuField.empty()) {
      return Fail(reason, color_reason::kPositiveAnalysisFieldFailed);
    }
    if (cancel.Cancelled()) return Fail(reason, color_reason::kSuperseded);
    return guide;
  } catch (...) {
    return Fail(reason, color_reason::kPositiveAnalysisFailed);
  }
}

}  // namespace vell

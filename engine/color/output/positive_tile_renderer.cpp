#include "engine/color/output/positive_tile_renderer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/color/color_reasons.h"
#include "engine/color/output/positive_output_render.h"

namespace vell {
namespace {

constexpr std::int64_t kTilePixels = kPositiveTileMaxPixels;

bool Fail(std::string* reason, const std::string& code) {
  if (reason != nullptr) *reason = code;
  return false;
}

bool NeedsLocalTone(const PositiveWorkingSource& source) {
  return source.adjust.shadows != 0.0f || source.adjust.highlights != 0.0f;
}

// The whole rectangle lies in 0..width x 0..height.
bool InsideSource(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const PositiveWorkingSource& s) {
  return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= s.width && y + h <= s.height;
}

bool GuideFits(const PositiveLocalToneGuide* guide, const PositiveWorkingSource& source, const std::string& localKey) {
  return guide != nullptr && !localKey.empty() && guide->sourceKey == localKey &&
         guide->grid.sourceWidth == source.width && guide->grid.sourceHeight == source.height;
}

}  // namespace

bool PreTonePositiveTile(const cv::Mat& tile, const PositiveWorkingSource& source, ApplyBackend& backend,
                         int execution, cv::Mat* output, std::string* reason) {
  cv::Mat bridged;
  if (!ConvertPositiveColourBridge(tile, source.bridge.get(), backend, execution, &bridged, reason)) return false;
  cv::Mat preToned;
  if (output == nullptr ||
      !ApplyPositiveAdjustStage(bridged, source.params, kPositivePreToneStage, backend, execution, preToned) ||
      preToned.empty()) {
    return Fail(reason, color_reason::kPositivePreToneFailed);
  }
  *output = preToned;
  return true;
}

PositiveTileRenderer MakePositiveTileRenderer(std::shared_ptr<const PositiveWorkingSource> source,
                                              std::shared_ptr<const PositiveLocalToneGuide> guide,
                                              PositiveRegionReader reader, ApplyBackend& backend, int execution,
                                              CancelToken cancel, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (source == nullptr || !IsKnownPositiveExecution(execution) || !reader) {
    Fail(reason, color_reason::kPositiveSourceReaderInvalid);
    return {};
  }
  if (NeedsLocalTone(*source) && (guide == nullptr || guide->sourceKey != BuildWorkingSourceLocalKey(*source))) {
    Fail(reason, color_reason::kPositiveAnalysisSourceMismatch);
    return {};
  }
  PositiveTileRenderer renderer;
  renderer.source_ = std::move(source);
  renderer.guide_ = std::move(guide);
  renderer.reader_ = std::move(reader);
  renderer.backend_ = &backend;
  renderer.execution_ = execution;
  renderer.cancel_ = std::move(cancel);
  return renderer;
}

bool PositiveTileRenderer::RenderTile(const cv::Rect& tile, const std::string& localKey, cv::Mat& result,
                                      std::string* reason) const {
  const PositiveWorkingSource& source = *source_;
  ApplyBackend& backend = *backend_;
  if (cancel_.Cancelled()) return Fail(reason, color_reason::kSuperseded);
  cv::Mat pixels;
  std::string why;
  if (!reader_(tile, &pixels, &why)) return Fail(reason, why);
  if (cancel_.Cancelled()) return Fail(reason, color_reason::kSuperseded);
  if (pixels.empty() || pixels.dims != 2 || pixels.type() != CV_32FC3 ||
      static_cast<std::int64_t>(pixels.total()) > kTilePixels) {
    return Fail(reason, color_reason::kPositiveWorkingTileInvalid);
  }
  if (!InsideSource(tile.x, tile.y, pixels.cols, pixels.rows, source)) {
    return Fail(reason, color_reason::kPositiveWorkingTileOutsideSource);
  }
  if (!IsKnownPositiveExecution(execution_)) return Fail(reason, color_reason::kPositiveOutputExecutionUnknown);
  const bool gpu = execution_ == kPositiveExecutionGpu;
  if (gpu && !backend.IsGpu()) return Fail(reason, color_reason::kPositiveEditGpuUnavailable);
  const bool local = NeedsLocalTone(source);
  if (local && !GuideFits(guide_.get(), source, localKey)) {
    return Fail(reason, color_reason::kPositiveAnalysisSourceMismatch);
  }
  cv::Mat edited;
  try {
    cv::Mat toned;
    if (!PreTonePositiveTile(pixels, source, backend, execution_, &toned, reason)) return false;
    if (local) {
      const PositiveTilePlacement placement{static_cast<float>(tile.x), static_cast<float>(tile.y), 1.0f, 1.0f};
      cv::Mat localToned;
      if (gpu) {
        const float place[4] = {placement.originX, placement.originY, placement.stepX, placement.stepY};
        if (guide_->gpuField == nullptr ||
            !backend.PositiveLocalApply(toned, guide_->gpuField, place, localToned, source.params.shadows,
                                        source.params.highlights)) {
          localToned.release();
        }
      } else if (!guide_->cpuField.empty()) {
        localToned = ApplyPositiveLocalTone(toned, guide_->cpuField, guide_->grid, placement, source.params.shadows,
                                            source.params.highlights);
      }
      if (localToned.empty()) return Fail(reason, color_reason::kPositiveLocalApplyFailed);
      toned = localToned;
    }
    if (!ApplyPositiveAdjustStage(toned, source.params, kPositivePostToneStage, backend, execution_, edited) ||
        edited.empty() || edited.type() != CV_32FC3 || edited.rows != pixels.rows || edited.cols != pixels.cols) {
      return Fail(reason, color_reason::kPositivePostToneFailed);
    }
  } catch (...) {
    return Fail(reason, color_reason::kPositiveEditFailed);
  }
  if (edited.cols != tile.width || edited.rows != tile.height) {
    return Fail(reason, color_reason::kPositiveSourceTileSizeMismatch);
  }
  result = edited;
  return true;
}

bool PositiveTileRenderer::RenderPositiveTiles(const cv::Rect& rect, cv::Mat* output, std::string* reason) const {
  if (reason != nullptr) reason->clear();
  if (source_ == nullptr) return Fail(reason, color_reason::kPositiveSourceReaderInvalid);
  if (output == nullptr) return Fail(reason, color_reason::kPositiveSourceOutputMissing);
  try {
    if (cancel_.Cancelled()) return Fail(reason, color_reason::kSuperseded);
    if (rect == cv::Rect()) {
      *output = cv::Mat();
      return true;
    }
    if (!InsideSource(rect.x, rect.y, rect.width, rect.height, *source_)) {
      return Fail(reason, color_reason::kPositiveSourceRectangleInvalid);
    }
    const std::string localKey = NeedsLocalTone(*source_) ? BuildWorkingSourceLocalKey(*source_) : std::string();
    const int tileWidth = static_cast<int>(std::min<std::int64_t>(rect.width, kTilePixels));
    const int tileRows = static_cast<int>(std::max<std::int64_t>(1, kTilePixels / tileWidth));
    cv::Mat assembled;
    for (int row = 0; row < rect.height; row += tileRows) {
      for (int col = 0; col < rect.width; col += tileWidth) {
        const cv::Rect tile(rect.x + col, rect.y + row, std::min(tileWidth, rect.width - col),
                            std::min(tileRows, rect.height - row));
        cv::Mat result;
        if (!RenderTile(tile, localKey, result, reason)) return false;
        if (tile == rect) {
          assembled = result;
        } else {
          if (assembled.empty()) assembled.create(rect.height, rect.width, CV_32FC3);
          result.copyTo(assembled(cv::Rect(col, row, tile.width, tile.height)));
        }
      }
    }
    if (cancel_.Cancelled()) return Fail(reason, color_reason::kSuperseded);
    *output = assembled;
    return true;
  } catch (...) {
    return Fail(reason, color_reason::kPositiveEditFailed);
  }
}

}  // namespace vell

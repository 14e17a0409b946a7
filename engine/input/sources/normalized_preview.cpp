#include "engine/input/sources/normalized_preview.h"

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/normalization_measures.h"
#include "engine/input/sources/prepared_linear_source.h"
#include "engine/input/sources/prepared_source_planning.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/regular/regular_reduced_decoder.h"
#include "engine/input/sources/upper_quantile_collector.h"
#include "engine/input/sources/working_image_measures.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr int kPreviewStripRows = 32;

cv::Mat PreviewThroughPreparedSource(const std::string& path, unsigned target, const CcmMatrix& ccm,
                                     const FrameSourceContext& context, int mode, const CancelToken& cancel,
                                     std::string* error) {
  RegionalImageSourcePtr source = OpenRegionalTiffForPreview(path, context.rawContext.get(), error);
  if (!source) return {};
  PreparedLinearSourcePtr prepared = PlanPreparedSourceRegions(source, ccm, context, error);
  if (!prepared) return {};
  if (!prepared->RetryWithoutScratch(cancel, error, nullptr)) return {};
  return DownscaleRegionalSource(prepared->width, prepared->height, target, mode,
                                 PreparedSourceRegionReader(prepared.get()), cancel, error, kPreviewStripRows);
}

cv::Mat PreviewThroughRegularRows(const std::string& path, unsigned target, const CcmMatrix& ccm,
                                  const FrameSourceContext& context, int mode, const CancelToken& cancel,
                                  std::string* error) {
  const RawDecodeContext* raw = context.rawContext.get();
  const bool photo = raw && (raw->sourceIntent == kRawIntentPhotoMetadataWb ||
                             raw->sourceIntent == kRawIntentPhotoTrichromeDeviceRgb);
  const bool grey = context.greyMode == 1;
  if (context.greyMode > 1 || (photo && (grey || context.hasContextMatrix))) return {};
  // The post-CCM floor needs the whole image; a preview cannot measure it.
  if (!photo && !grey && !context.scanShutterNormalised && IsPostCcmMinFloorEnabled()) return {};
  const std::int32_t code = raw ? raw->cameraColorSpace : RawInputColorSpaceFromEnv();
  const bool skip = SkipsInputCcm(code, raw);
  float scale = -std::numeric_limits<float>::infinity();
  UpperQuantileCollector collector;

  const RowConsumer consumer = [&](cv::Size size, const RowReader& rows) -> cv::Mat {
    if (grey && !context.scanShutterNormalised) {
      StartUpperQuantile(collector, static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height));
    }
    const DownscaleRegionReader reader = [&](const cv::Rect& rect, cv::Mat* out, std::string*) -> bool {
      cv::Mat strip;
      if (!out || !rows(rect.y, rect.height, &strip)) return false;
      if (rect.x != 0 || rect.width != strip.cols) {
        if (rect.x < 0 || rect.x + rect.width > strip.cols) return false;
        strip = strip.colRange(rect.x, rect.x + rect.width).clone();
      }
      if (grey) {
        cv::Mat grey1;
        if (!ConvertToRec601Gray(strip, &grey1)) return false;
        cv::cvtColor(grey1, strip, cv::COLOR_GRAY2RGB);
        if (collector.active && !CollectUpperQuantileSamples(collector, strip)) return false;
      } else {
        const float peak = ApplyTechnicalNormalization(strip, ccm, context, code, skip);
        if (!std::isfinite(peak)) return false;
        scale = std::max(scale, peak);
      }
      *out = strip;
      return true;
    };
    return DownscaleRegionalSource(size.width, size.height, target, mode, reader, cancel, error, kPreviewStripRows);
  };
  cv::Mat image = DecodeRegularRows(path, raw, cancel, consumer);
  if (image.empty()) return {};
  if (collector.active && !FinishUpperQuantile(collector, &scale)) return {};
  if (!photo && !context.scanShutterNormalised && scale > 1.0f) {
    image.convertTo(image, -1, 1.0 / static_cast<double>(scale));
  }
  ApplyScanShutterFactor(image, context);
  return image;
}

}  // namespace

cv::Mat RenderNormalizedPreview(const std::string& path, unsigned targetLongEdge, const CcmMatrix& ccm,
                                const FrameSourceContext& context, int mode, const CancelToken& cancel,
                                std::string* error) {
  if (!IsIdentityLensGeometry(context) || context.flatFieldRequested || context.flatField ||
      context.trichromeComposite || !context.spectralMismatch.empty()) {
    return {};
  }
  if (context.rawContext && context.rawContext->sourceIntent == kRawIntentSpectralNative) return {};
  if (!context.spectralIdentity.empty() &&
      (!context.spectralVerifier || !context.spectralVerifier->Accept(path, "mode=" + FormatInteger(mode)))) {
    return {};
  }
  if (HasTiffFamilyExtension(path)) {
    return PreviewThroughPreparedSource(path, targetLongEdge, ccm, context, mode, cancel, error);
  }
  return PreviewThroughRegularRows(path, targetLongEdge, ccm, context, mode, cancel, error);
}

}  // namespace vell

#include "engine/film/apply/frame_film_positive.h"

#include <opencv2/core.hpp>

#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/analysis/frame_crop.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/raw/raw_decode_context.h"

namespace vell {

cv::Mat RenderFrameFilmPositiveCpu(const cv::Mat& decoded, const RollFilmModel& model, std::int32_t frameIndex,
                                   const FrameSourceContext& context, const FilmAnalysisSettings& settings,
                                   const std::string& path, cv::Mat* samples) {
  if (samples) samples->release();
  if (frameIndex < 0 || static_cast<std::size_t>(frameIndex) >= model.profiles.size() || !context.hasFrameGeometry ||
      decoded.empty()) {
    return {};
  }
  bool normalise = model.frameCurvesV1.empty() && !context.scanShutterNormalised;
  if (normalise) {
    const std::int32_t intent = context.rawContext ? context.rawContext->sourceIntent : 0;
    const bool linearScale = context.linearRawCaptureScale && context.greyMode == 0 && !context.trichromeComposite &&
                             !IsPhotoOrSpectralIntent(intent) && !path.empty() && IsCameraRawFile(path);
    if (linearScale) normalise = false;
  }
  cv::Mat crop = CropFrameByMargins(decoded, normalise, true, context.cropTop, context.cropBottom, context.cropLeft,
                                    context.cropRight, context.rotationDegrees);
  if (crop.empty()) return {};

  const auto index = static_cast<std::size_t>(frameIndex);
  const DensityResponseCurve& params = FrameResponseCurve(model, index);
  if (!model.frameCurvesV1.empty() && params.transmittanceOffset > 0.0f) {
    cv::add(crop, cv::Scalar::all(params.transmittanceOffset), crop);
  }
  cv::Mat density;
  if (samples) {
    const cv::Mat wide = SelectReliableAnalysisSamples(crop);
    if (wide.empty()) return {};
    *samples = CollectAnalysisSamples(wide).mask;
    wide.convertTo(density, CV_32FC3, 1.0);
  } else {
    EncodedImage encoded{crop.clone(), kTransmittanceEncoding};
    TransmittanceToDensityInPlace(encoded);
    density = encoded.image;
  }
  return ApplyFilmResponseCpu(density, model.profiles[index], params, settings);
}

}  // namespace vell

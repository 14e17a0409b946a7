#include "engine/input/sources/working_image_normalization.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/lens_geometry_warp.h"
#include "engine/input/sources/normalization_measures.h"
#include "engine/input/sources/prepared_source_planning.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Records the time of one step into `field` when timings are kept.
class StepTimer {
 public:
  StepTimer(WorkingImageTimings* timings, double WorkingImageTimings::*field)
      : timings_(timings), field_(field), start_(Clock::now()) {}
  ~StepTimer() {
    if (timings_) timings_->*field_ = MillisecondsSince(start_);
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  WorkingImageTimings* timings_;
  double WorkingImageTimings::*field_;
  Clock::time_point start_;
};

void Observe(WorkingImageObservation* observation, ImageHashWithPeak WorkingImageObservation::*pair,
             const cv::Mat& image) {
  if (observation && observation->observeHashes) observation->*pair = HashImageWithPeak(image);
}

}  // namespace

cv::Mat ApplyCcmWithPostFloor(DecodedImage& decoded, const CcmMatrix& ccm, const FrameSourceContext& context,
                              WorkingImageObservation* observation, WorkingImageTimings* timings,
                              cv::MatAllocator* allocator, const std::string& path, int decodeFlags) {
  const Clock::time_point start = Clock::now();
  if (timings) *timings = WorkingImageTimings();
  if (observation) {
    observation->ccmObserved = false;
    observation->decoded = observation->afterMatrices = observation->final = ImageHashWithPeak();
    observation->ccm = CcmObservation();
  }
  const auto finishTotal = [&] {
    if (timings) timings->total = MillisecondsSince(start);
  };
  if (context.flatFieldRequested && !context.flatField) return {};

  const RawDecodeContext* raw = context.rawContext.get();
  const std::int32_t code = raw ? raw->cameraColorSpace : RawInputColorSpaceFromEnv();
  bool photo = false;
  cv::Mat& image = decoded.image;
  if (raw) {
    const std::int32_t intent = raw->sourceIntent;
    if (intent == kRawIntentSpectralNative) {
      if (image.empty() || image.type() != CV_32FC3 || decoded.domain != kDomainSensor || context.greyMode != 0 ||
          context.hasChannelGains || context.hasContextMatrix || context.trichromeComposite) {
        return {};
      }
      finishTotal();
      return image;
    }
    if (intent == kRawIntentPhotoMetadataWb || intent == kRawIntentPhotoTrichromeDeviceRgb) {
      const bool domainPasses =
          decoded.domain == kDomainWorking ||
          (decoded.domain == kDomainSensor && intent == kRawIntentPhotoTrichromeDeviceRgb && !context.trichromeComposite);
      if (!domainPasses || context.greyMode != 0 || context.hasContextMatrix || context.trichromeComposite) return {};
      photo = true;
    }
  }
  // Three float channels only: the matrix steps take nothing else.
  if (image.empty() || image.type() != CV_32FC3) return {};
  Observe(observation, &WorkingImageObservation::decoded, image);

  if (context.greyMode == 1) {
    cv::Mat result;
    {
      StepTimer timer(timings, &WorkingImageTimings::grey);
      cv::Mat grey;
      if (!ConvertToRec601Gray(image, &grey, allocator)) return {};
      if (!context.scanShutterNormalised) {
        const auto q = static_cast<float>(ComputeUpperQuantile999(grey));
        if (q > 1.0f) grey *= 1.0 / static_cast<double>(q);
      } else if (context.scanShutterFactor != 1.0f) {
        grey *= static_cast<double>(context.scanShutterFactor);
      }
      if (allocator) result.allocator = allocator;
      result.create(grey.rows, grey.cols, CV_32FC3);
      cv::cvtColor(grey, result, cv::COLOR_GRAY2RGB);
    }
    Observe(observation, &WorkingImageObservation::afterMatrices, result);
    Observe(observation, &WorkingImageObservation::final, result);
    finishTotal();
    return ApplySpatialGeometry(result, context);
  }
  if (context.trichromeComposite) {
    Observe(observation, &WorkingImageObservation::afterMatrices, image);
    Observe(observation, &WorkingImageObservation::final, image);
    finishTotal();
    return ApplySpatialGeometry(image, context);
  }

  const bool flextight = decoded.sourceKind == 6;
  if (context.hasChannelGains && !flextight) {
    StepTimer timer(timings, &WorkingImageTimings::gains);
    cv::multiply(image, cv::Scalar(context.gainRed, context.gainGreen, context.gainBlue), image);
  }
  const bool skip = flextight ? true : SkipsInputCcm(code, raw);
  if (context.hasContextMatrix && LeavesCameraRgbForContextMatrix(code) && !skip) {
    StepTimer timer(timings, &WorkingImageTimings::contextMatrix);
    ApplyCcm(decoded, context.contextMatrix, false);
  }
  float peak = 0.0f;
  {
    StepTimer timer(timings, &WorkingImageTimings::ccm);
    if (skip) {
      peak = MaxChannelValue(image);
    } else if (observation && observation->observeCcm) {
      peak = ApplyCcm(decoded, ccm, &observation->ccm, false);
      observation->ccmObserved = true;
    } else {
      peak = ApplyCcm(decoded, ccm, false);
    }
  }
  Observe(observation, &WorkingImageObservation::afterMatrices, image);
  if (!std::isfinite(peak)) {
    finishTotal();
    return {};
  }
  bool floorEligible = false;
  {
    StepTimer timer(timings, &WorkingImageTimings::scale);
    if (!photo && !context.scanShutterNormalised) {
      const bool linear = UsesLinearRawCaptureScale(context, decoded.sourceKind);
      if (!linear && peak > 1.0f) image *= 1.0 / static_cast<double>(peak);
      floorEligible = !linear;
    }
    ApplyScanShutterFactor(image, context);
  }
  if (floorEligible && IsPostCcmMinFloorEnabled()) {
    StepTimer timer(timings, &WorkingImageTimings::floor);
    const float eps = PostCcmMinFloorEpsFromEnv();
    const cv::Rect roi = ComputeMeasureRoi(image.cols, image.rows, context);
    const float shift = ApplyGlobalMinFloor(decoded, roi, eps);
    const std::string line = "kestrine.post_ccm_min_floor enabled=1 half=" + FormatInteger(decodeFlags) +
                             " eps=" + FormatGeneral(eps, 9) + " shift=" + FormatGeneral(shift, 9) +
                             " measure_roi=" + FormatInteger(roi.x) + "," + FormatInteger(roi.y) + "," +
                             FormatInteger(roi.width) + "," + FormatInteger(roi.height) + " file=\"" + path + "\"\n";
    std::fputs(line.c_str(), stderr);
  }
  Observe(observation, &WorkingImageObservation::final, image);
  finishTotal();
  return ApplySpatialGeometry(image, context);
}

}  // namespace vell

#include "engine/input/regular/flextight_x5_input.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <lcms2.h>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/lcms_handles.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/regular_decode_result.h"
#include "engine/input/regular/regular_icc_transform.h"

namespace vell {

namespace {

constexpr int kTilePixels = 262144;
constexpr int kMaxTransformPixels = 1048576;

// Float transforms from linear Adobe RGB; built once, read-only afterwards
// (Little CMS transforms may be used from several threads).
struct FlextightEngine {
  LcmsTransform toWorking;
  LcmsTransform toDisplay;
};

const FlextightEngine& Engine() {
  static FlextightEngine engine;
  static std::once_flag once;
  std::call_once(once, [] {
    const LcmsProfile adobe = CreateLinearAdobeRgbCmsProfile();
    const LcmsProfile working = CreateLinearRec2020Profile();
    const LcmsProfile srgb(cmsCreate_sRGBProfile());
    if (!adobe || !working || !srgb) return;
    LcmsTransform toWorking(cmsCreateTransform(adobe.get(), TYPE_RGB_FLT, working.get(), TYPE_RGB_FLT,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
    LcmsTransform toDisplay(cmsCreateTransform(adobe.get(), TYPE_RGB_FLT, srgb.get(), TYPE_RGB_FLT,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
    if (toWorking && toDisplay) {
      engine.toWorking = std::move(toWorking);
      engine.toDisplay = std::move(toDisplay);
    }
  });
  return engine;
}

void SetReason(std::string* reason, const char* text) {
  if (reason) *reason = text;
}

}  // namespace

bool FlextightX5EngineAvailable() { return Engine().toWorking != nullptr; }

bool ApplyFlextightX5Transform(const cv::Mat& tile, cv::Mat* out, int destination, std::string* reason) {
  const FlextightEngine& engine = Engine();
  if (!engine.toWorking) {
    SetReason(reason, input_reason::kInputIccRuntimeUnavailable);
    return false;
  }
  if (destination != kFlextightToWorking && destination != kFlextightToDisplay) {
    SetReason(reason, input_reason::kInputIccDestinationInvalid);
    return false;
  }
  if (!out || tile.empty() || tile.type() != CV_32FC3 || tile.total() > static_cast<std::size_t>(kMaxTransformPixels)) {
    SetReason(reason, input_reason::kInputIccSamplesInvalid);
    return false;
  }
  cmsHTRANSFORM transform = (destination == kFlextightToWorking ? engine.toWorking : engine.toDisplay).get();
  cv::Mat result(tile.size(), CV_32FC3);
  for (int y = 0; y < tile.rows; ++y) {
    cmsDoTransform(transform, tile.ptr<float>(y), result.ptr<float>(y), static_cast<cmsUInt32Number>(tile.cols));
  }
  *out = result;
  if (reason) reason->clear();
  return true;
}

bool ConvertFlextightX5Linear(const cv::Mat& picture, bool wantLinear, bool wantDisplay, RegularDecodeResult* result,
                              InputDecodeReport*) {
  if (!result || picture.empty() || picture.type() != CV_16UC3) return false;
  if (!FlextightX5EngineAvailable()) return false;
  cv::Mat linear, display;
  if (wantLinear) linear.create(picture.size(), CV_32FC3);
  if (wantDisplay) display.create(picture.size(), CV_8UC3);
  const int tileWidth = std::min(picture.cols, kTilePixels);
  const int tileHeight = std::max(1, kTilePixels / tileWidth);
  for (int y = 0; y < picture.rows; y += tileHeight) {
    for (int x = 0; x < picture.cols; x += tileWidth) {
      const cv::Rect rect(x, y, std::min(tileWidth, picture.cols - x), std::min(tileHeight, picture.rows - y));
      cv::Mat unit = ToUnitFloatRgb(picture(rect));
      if (wantLinear) {
        cv::Mat converted;
        if (!ApplyFlextightX5Transform(unit, &converted, kFlextightToWorking, nullptr)) return false;
        converted.copyTo(linear(rect));
      }
      if (wantDisplay) {
        cv::Mat converted;
        if (!ApplyFlextightX5Transform(unit, &converted, kFlextightToDisplay, nullptr)) return false;
        FloatRgbToDisplay8(converted).copyTo(display(rect));
      }
    }
  }
  const std::uint64_t pixels = picture.total();
  result->linear = linear;
  result->domain = kDomainWorking;
  result->sourceKind = 6;
  result->display = display;
  result->conversionPeakBytes = result->decodePeakBytes + picture.total() * picture.elemSize() +
                                linear.total() * linear.elemSize() + display.total() * display.elemSize() +
                                std::min<std::uint64_t>(pixels, kTilePixels) * 36;
  return true;
}

}  // namespace vell

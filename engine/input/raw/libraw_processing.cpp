#include "engine/input/raw/libraw_processing.h"

#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/camera/rgb_matrix.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

constexpr int kLibRawOutOfMemory = -100007;

enum class ProcessKind { kCameraRgb, kSrgb, kHalf };

void SetReason(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

cv::Mat RunProcess(cv::Mat& output, LibRaw& processor, ProcessKind kind, const std::array<float, 4>& gains,
                   bool halfSize, int quality, bool freeImage, std::string* reason) {
  output.release();
  libraw_output_params_t& params = processor.imgdata.params;
  params.output_bps = 16;
  params.gamm[0] = 1.0;
  params.gamm[1] = 1.0;
  params.no_auto_bright = 1;
  params.use_auto_wb = 0;
  params.use_camera_wb = 0;
  params.use_camera_matrix = kind == ProcessKind::kSrgb ? 1 : 0;
  params.output_color = kind == ProcessKind::kSrgb ? 1 : 0;
  if (kind == ProcessKind::kHalf) {
    for (int c = 0; c < 4; ++c) params.user_mul[c] = 1.0f;
    params.user_qual = 0;
    params.half_size = 1;
  } else {
    for (int c = 0; c < 3; ++c) params.user_mul[c] = gains[c];
    params.user_mul[3] = gains[3] > 0.0f ? gains[3] : gains[1];
    params.user_qual = kind == ProcessKind::kCameraRgb ? quality : 0;
    params.half_size = halfSize ? 1 : 0;
  }
  // LibRaw 0.20 keeps the DNG SDK switch among its output parameters.
  params.use_dngsdk = 1;

  const int processed = processor.dcraw_process();
  if (processed != LIBRAW_SUCCESS) {
    if (processed == kLibRawOutOfMemory) SetReason(reason, input_reason::kAllocationFailed);
    return output;
  }
  int error = 0;
  libraw_processed_image_t* capture = processor.dcraw_make_mem_image(&error);
  if (error == kLibRawOutOfMemory) SetReason(reason, input_reason::kAllocationFailed);
  if (capture == nullptr) return output;
  if (freeImage) processor.free_image();
  const int colors = capture->colors;
  const bool convertible = capture->bits == 16 && (kind != ProcessKind::kSrgb || colors > 2);
  if (convertible && colors == 1) {
    cv::Mat grey(capture->height, capture->width, CV_16UC1, capture->data);
    cv::Mat scaled;
    grey.convertTo(scaled, CV_32F, 1.0 / 65535.0);
    cv::cvtColor(scaled, output, cv::COLOR_GRAY2RGB);
  } else if (convertible && colors == 3) {
    cv::Mat rgb(capture->height, capture->width, CV_16UC3, capture->data);
    rgb.convertTo(output, CV_32FC3, 1.0 / 65535.0);
  } else if (convertible && colors > 3) {
    output.create(capture->height, capture->width, CV_32FC3);
    ConvertLibRawImage(output, *capture);
  }
  LibRaw::dcraw_clear_mem(capture);
  return output;
}

constexpr std::array<double, 9> kSrgbToRec2020 = {0.6275037651, 0.3292754865, 0.0433027674,
                                                  0.0691083367, 0.9195191762, 0.0113595109,
                                                  0.0163941127, 0.0880112945, 0.8953804043};
constexpr std::array<double, 9> kSrgbToAp0 = {0.4396819533, 0.3829559953, 0.1773711913,
                                              0.0897895886, 0.8134296367, 0.0967792976,
                                              0.0175487938, 0.1115634852, 0.8709142572};
constexpr std::array<double, 9> kSrgbToXyzD50 = {0.4360747000, 0.3850649000, 0.1430804000,
                                                 0.2225045000, 0.7168786000, 0.0606169000,
                                                 0.0139322000, 0.0971045000, 0.7141733000};

}  // namespace

int LibRawCameraRgbQuality(std::string_view method) {
  if (method == "libraw_camera_rgb_vng_v1") return 1;
  if (method == "libraw_camera_rgb_ahd_v1") return 3;
  if (method == "libraw_camera_rgb_dht_v1") return 11;
  return 0;
}

bool IsLibRawCameraRgbMethod(std::string_view method) { return method.starts_with("libraw_camera_rgb_"); }

cv::Mat ProcessLibRawCameraRgb(cv::Mat& output, LibRaw& processor, const std::array<float, 4>& whiteBalance,
                               bool halfSize, std::string* reason, int quality, bool freeImage) {
  return RunProcess(output, processor, ProcessKind::kCameraRgb, whiteBalance, halfSize, quality, freeImage, reason);
}

cv::Mat ProcessLibRawSrgb(cv::Mat& output, LibRaw& processor, const std::array<float, 4>& whiteBalance,
                          bool halfSize, std::string* reason, bool freeImage) {
  return RunProcess(output, processor, ProcessKind::kSrgb, whiteBalance, halfSize, 0, freeImage, reason);
}

cv::Mat ProcessLibRawHalf(cv::Mat& output, LibRaw& processor, std::string* reason) {
  return RunProcess(output, processor, ProcessKind::kHalf, {1, 1, 1, 1}, true, 0, false, reason);
}

bool SrgbToWorkingMatrix(int selector, std::array<double, 9>& matrix) {
  switch (selector) {
    case 1: matrix = kSrgbToRec2020; return true;
    case 2: matrix = kSrgbToAp0; return true;
    case 3: matrix = kSrgbToXyzD50; return true;
    default: return false;
  }
}

int WorkingSelectorForCode(int cameraColorSpace) {
  switch (cameraColorSpace) {
    case 5:
    case 6:
    case 8: return 1;
    case 7: return 2;
    case 9: return 3;
    default: return 0;
  }
}

void ApplySrgbToWorkingMatrix(int selector, cv::Mat& image) {
  std::array<double, 9> m{};
  if (image.empty() || image.type() != CV_32FC3 || !SrgbToWorkingMatrix(selector, m)) return;
  TransformRgbInPlace(image, m);
}

void ConvertLibRawImage(cv::Mat& image, const libraw_processed_image_t& capture) {
  const auto* data = reinterpret_cast<const std::uint16_t*>(capture.data);
  const std::size_t colors = capture.colors;
  const std::size_t width = capture.width;
  image.forEach<cv::Vec3f>([&](cv::Vec3f& pixel, const int* position) {
    const std::size_t index = colors * (static_cast<std::size_t>(position[0]) * width + position[1]);
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<float>(data[index + c]) / 65535.0f;
  });
}

}  // namespace vell

#include "engine/input/flatfield/flat_field_calibration.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/mat.hpp>

#include "engine/input/mosaic/sensor_band_runner.h"

namespace vell {

namespace {

bool IsLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void SetMessage(std::string* message, const char* text) {
  if (message) *message = text;
}

constexpr std::size_t kMaxMetadataBytes = 1024;
constexpr std::uint32_t kMaxGeometry = 200000;
constexpr std::size_t kMaxSourceHashes = 32;
constexpr std::uint32_t kMinGrid = 2;
constexpr std::uint32_t kMaxGrid = 256;
constexpr float kMinGain = 0.25f;  // the audited range
constexpr float kMaxGain = 4.0f;
constexpr char kMonoSensorFamily[] = "mono";

}  // namespace

bool ValidateFlatFieldRecipe(const FlatFieldRecipe& r, std::string* message) {
  const auto fail = [message](const char* text) {
    SetMessage(message, text);
    return false;
  };
  if (r.cameraMake.empty() || r.cameraModel.empty() || r.sensorFamily.empty() || r.rawPipelineFamily.empty()) {
    return fail("camera identity is incomplete");
  }
  for (const std::string* text : {&r.cameraMake, &r.cameraModel, &r.sensorFamily, &r.rawPipelineFamily, &r.lens}) {
    if (text->size() > kMaxMetadataBytes || text->find('\0') != std::string::npos) {
      return fail("metadata string is invalid");
    }
  }
  if (!r.primaryInputSha256.empty() && !IsLowerHex64(r.primaryInputSha256)) {
    return fail("primary input identity is not lowercase SHA-256");
  }
  if (r.sensorFamily == kMonoSensorFamily && r.primaryInputSha256.empty()) {
    return fail("mono flat-field requires a primary input identity");
  }
  if (r.visibleWidth == 0 || r.visibleHeight == 0) return fail("visible geometry is empty");
  if (r.visibleWidth > kMaxGeometry || r.visibleHeight > kMaxGeometry) return fail("visible geometry exceeds bounds");
  if (r.activeAreaOriginX < 0 || r.activeAreaOriginX > static_cast<std::int32_t>(kMaxGeometry) ||
      r.activeAreaOriginY < 0 || r.activeAreaOriginY > static_cast<std::int32_t>(kMaxGeometry)) {
    return fail("active-area origin is invalid");
  }
  for (float value : {r.focalLength, r.aperture, r.iso, r.exposureTime}) {
    if (!std::isfinite(value) || value < 0.0f) return fail("capture metadata is invalid");
  }
  if (r.captureTimestamp < 0) return fail("capture timestamp is invalid");
  if (r.sourceSha256.size() > kMaxSourceHashes) return fail("too many source hashes");
  for (const std::string& hash : r.sourceSha256) {
    if (!IsLowerHex64(hash)) return fail("source hash is not lowercase SHA-256");
  }
  return true;
}

bool ValidateFlatFieldCalibration(const FlatFieldCalibration& c, std::string* message) {
  if (!ValidateFlatFieldRecipe(c, message)) return false;
  const auto fail = [message](const char* text) {
    SetMessage(message, text);
    return false;
  };
  if (c.gridWidth < kMinGrid || c.gridWidth > kMaxGrid || c.gridHeight < kMinGrid || c.gridHeight > kMaxGrid) {
    return fail("flat-field grid dimensions are invalid");
  }
  const std::size_t cells = static_cast<std::size_t>(c.gridWidth) * c.gridHeight;
  if (c.gains.size() != cells * 3 || c.confidence.size() != cells) {
    return fail("flat-field grid payload size is invalid");
  }
  const bool mono = c.sensorFamily == kMonoSensorFamily;
  for (std::size_t i = 0; i < cells; ++i) {
    const float* g = &c.gains[3 * i];
    if (mono && !(g[0] == g[1] && g[0] == g[2])) return fail("mono flat-field gain must be scalar");
    for (int ch = 0; ch < 3; ++ch) {
      if (!std::isfinite(g[ch]) || g[ch] < kMinGain || g[ch] > kMaxGain) {
        return fail("flat-field gain is outside the audited range");
      }
    }
  }
  for (float v : c.confidence) {
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return fail("flat-field confidence is invalid");
  }
  if (!c.payloadSha256.empty() && !IsLowerHex64(c.payloadSha256)) {
    return fail("payload identity is not lowercase SHA-256");
  }
  return true;
}

namespace {

// Node-space sampling position of one axis: node 0 on the first visible
// pixel, the last node on the last visible pixel.
struct AxisSample {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  double f = 0.0;
};

AxisSample AxisAt(double position, std::uint32_t visible, std::uint32_t nodes) {
  const double g = std::clamp(position / (visible - 1.0), 0.0, 1.0) * (nodes - 1.0);
  AxisSample a;
  a.i0 = std::min(static_cast<std::uint32_t>(g), nodes - 1);
  a.i1 = std::min(a.i0 + 1, nodes - 1);
  a.f = g - a.i0;
  return a;
}

bool UsableGrid(const FlatFieldCalibration& c) {
  const std::size_t cells = static_cast<std::size_t>(c.gridWidth) * c.gridHeight;
  return c.gridWidth > 1 && c.gridHeight > 1 && !c.gains.empty() && c.gains.size() == cells * 3 &&
         c.confidence.size() == cells && c.visibleWidth > 1 && c.visibleHeight > 1;
}

// Effective gains at the crossing of two axis samples.
void GainAt(const FlatFieldCalibration& c, const AxisSample& ax, const AxisSample& ay, float* out, float* confidence) {
  const std::size_t r0 = static_cast<std::size_t>(ay.i0) * c.gridWidth;
  const std::size_t r1 = static_cast<std::size_t>(ay.i1) * c.gridWidth;
  const std::size_t n00 = r0 + ax.i0, n10 = r0 + ax.i1, n01 = r1 + ax.i0, n11 = r1 + ax.i1;
  const double w00 = (1 - ax.f) * (1 - ay.f), w10 = ax.f * (1 - ay.f), w01 = (1 - ax.f) * ay.f, w11 = ax.f * ay.f;
  const double conf = std::clamp(w00 * c.confidence[n00] + w10 * c.confidence[n10] + w01 * c.confidence[n01] +
                                     w11 * c.confidence[n11],
                                 0.0, 1.0);
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const double g = w00 * c.gains[3 * n00 + ch] + w10 * c.gains[3 * n10 + ch] + w01 * c.gains[3 * n01 + ch] +
                     w11 * c.gains[3 * n11 + ch];
    out[ch] = static_cast<float>(1.0 + (g - 1.0) * conf);
  }
  if (confidence) *confidence = static_cast<float>(conf);
}

}  // namespace

std::array<float, 3> SampleFlatFieldGain(const FlatFieldCalibration& c, float* confidence, double x, double y) {
  std::array<float, 3> out = {1.0f, 1.0f, 1.0f};
  if (confidence) *confidence = 0.0f;
  if (!UsableGrid(c) || !std::isfinite(x) || !std::isfinite(y) || x < 0.0 || y < 0.0 || x > c.visibleWidth - 1.0 ||
      y > c.visibleHeight - 1.0) {
    return out;
  }
  GainAt(c, AxisAt(x, c.visibleWidth, c.gridWidth), AxisAt(y, c.visibleHeight, c.gridHeight), out.data(), confidence);
  return out;
}

bool ApplyFlatFieldCorrection(cv::Mat& image, const FlatFieldCalibration& c, std::string* message, float originX,
                              float originY, float scaleX, float scaleY) {
  const bool mono = c.sensorFamily == kMonoSensorFamily;
  if (image.type() != (mono ? CV_32FC1 : CV_32FC3)) {
    SetMessage(message, mono ? "flat-field apply requires CV_32FC1" : "flat-field apply requires CV_32FC3");
    return false;
  }
  if (!ValidateFlatFieldCalibration(c, message)) return false;
  if (!std::isfinite(originX) || !std::isfinite(originY) || !std::isfinite(scaleX) || !std::isfinite(scaleY)) {
    SetMessage(message, "flat-field sampling transform is not finite");
    return false;
  }
  if (originX < 0.0f || originY < 0.0f || !(scaleX > 0.0f) || !(scaleY > 0.0f)) {
    SetMessage(message, "flat-field sampling transform is invalid");
    return false;
  }
  const double lastX = static_cast<double>(originX) + (image.cols - 1.0) * scaleX;
  const double lastY = static_cast<double>(originY) + (image.rows - 1.0) * scaleY;
  if (lastX > c.visibleWidth - 1.0 || lastY > c.visibleHeight - 1.0) {
    SetMessage(message, "flat-field tile is outside visible geometry");
    return false;
  }
  const int channels = mono ? 1 : 3;
  RunSensorBands(image.rows, 64, [&](int first, int end) {
    for (int row = first; row < end; ++row) {
      const AxisSample ay = AxisAt(originY + static_cast<double>(row) * scaleY, c.visibleHeight, c.gridHeight);
      float* p = image.ptr<float>(row);
      for (int col = 0; col < image.cols; ++col, p += channels) {
        const AxisSample ax = AxisAt(originX + static_cast<double>(col) * scaleX, c.visibleWidth, c.gridWidth);
        float gain[3];
        GainAt(c, ax, ay, gain, nullptr);
        for (int ch = 0; ch < channels; ++ch) p[ch] *= gain[ch];
      }
    }
    return true;
  });
  if (message) message->clear();
  return true;
}

}  // namespace vell

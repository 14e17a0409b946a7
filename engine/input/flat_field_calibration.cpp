#include "engine/input/flat_field_calibration.h"

#include <algorithm>
#include <cmath>

namespace vell {

namespace {

bool IsLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void SetMessage(std::string* message, const char* text) {
  if (message) *message = text;
}

}  // namespace

bool ValidateFlatFieldCalibration(const FlatFieldCalibration& c, std::string* message) {
  if (c.gridWidth < 2 || c.gridWidth > 256 || c.gridHeight < 2 || c.gridHeight > 256) {
    SetMessage(message, "flat-field grid dimensions are invalid");
    return false;
  }
  const std::size_t cells = static_cast<std::size_t>(c.gridWidth) * c.gridHeight;
  if (c.gains.size() != cells * 3 || c.confidence.size() != cells) {
    SetMessage(message, "flat-field payload size is invalid");
    return false;
  }
  if (c.sensorFamily == "mono") {
    for (std::size_t i = 0; i < cells; ++i) {
      if (c.gains[3 * i] != c.gains[3 * i + 1] || c.gains[3 * i] != c.gains[3 * i + 2]) {
        SetMessage(message, "flat-field mono gain is not scalar");
        return false;
      }
    }
  }
  for (float v : c.confidence) {
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f) {
      SetMessage(message, "flat-field confidence is invalid");
      return false;
    }
  }
  if (!IsLowerHex64(c.primaryInputIdentity)) {
    SetMessage(message, "flat-field identity is invalid");
    return false;
  }
  for (float g : c.gains) {
    if (!std::isfinite(g) || g < 1.0f / 16.0f || g > 16.0f) {
      SetMessage(message, "flat-field gain is outside the audited range");
      return false;
    }
  }
  if (message) message->clear();
  return true;
}

std::array<float, 3> SampleFlatFieldGain(const FlatFieldCalibration& c, float* confidence, double x, double y) {
  std::array<float, 3> unity = {1.0f, 1.0f, 1.0f};
  if (confidence) *confidence = 0.0f;
  const std::size_t cells = static_cast<std::size_t>(c.gridWidth) * c.gridHeight;
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0 || y < 0.0 || x > c.visibleWidth || y > c.visibleHeight ||
      c.gridWidth < 1 || c.gridHeight < 1 || c.gains.size() != cells * 3 || c.confidence.size() != cells ||
      c.visibleWidth == 0 || c.visibleHeight == 0) {
    return unity;
  }
  // Cell centres sit at (i + 0.5) / grid of the visible size.
  const double gx = std::clamp(x / c.visibleWidth * c.gridWidth - 0.5, 0.0, static_cast<double>(c.gridWidth - 1));
  const double gy = std::clamp(y / c.visibleHeight * c.gridHeight - 0.5, 0.0, static_cast<double>(c.gridHeight - 1));
  const std::uint32_t x0 = static_cast<std::uint32_t>(gx), y0 = static_cast<std::uint32_t>(gy);
  const std::uint32_t x1 = std::min(x0 + 1, c.gridWidth - 1), y1 = std::min(y0 + 1, c.gridHeight - 1);
  const double fx = gx - x0, fy = gy - y0;
  auto at = [&](std::uint32_t cx, std::uint32_t cy) { return static_cast<std::size_t>(cy) * c.gridWidth + cx; };
  auto lerp2 = [&](auto value) {
    return (1 - fy) * ((1 - fx) * value(at(x0, y0)) + fx * value(at(x1, y0))) +
           fy * ((1 - fx) * value(at(x0, y1)) + fx * value(at(x1, y1)));
  };
  const double conf = std::clamp(lerp2([&](std::size_t i) { return static_cast<double>(c.confidence[i]); }), 0.0, 1.0);
  std::array<float, 3> out{};
  for (int ch = 0; ch < 3; ++ch) {
    const double g = lerp2([&](std::size_t i) { return static_cast<double>(c.gains[3 * i + static_cast<std::size_t>(ch)]); });
    out[static_cast<std::size_t>(ch)] = static_cast<float>(1.0 + (g - 1.0) * conf);
  }
  if (confidence) *confidence = static_cast<float>(conf);
  return out;
}

}  // namespace vell

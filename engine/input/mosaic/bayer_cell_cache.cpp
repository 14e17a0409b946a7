#include "engine/input/mosaic/bayer_cell_cache.h"

#include <cstring>
#include <opencv2/core.hpp>

#include "engine/input/raw/decoded_raw_image.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {
namespace {

std::uint32_t Bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

std::array<std::uint32_t, 16> HalfCellCacheKey(const SensorSiteTable& sites, const SensorWindow& window) {
  std::array<std::uint32_t, 16> key{};
  key[0] = static_cast<std::uint32_t>(window.width);
  key[1] = static_cast<std::uint32_t>(window.height);
  key[2] = static_cast<std::uint32_t>(window.top);
  key[3] = static_cast<std::uint32_t>(window.left);
  for (int i = 0; i < 4; ++i) {
    const int row = window.top + i / 2;
    const int column = window.left + i % 2;
    key[4 + i] = static_cast<std::uint32_t>(sites.Colour(row, column));
    key[8 + i] = Bits(sites.Black(row, column));
    key[12 + i] = Bits(sites.Scale(row, column));
  }
  return key;
}

void RefreshBayerCellCache(RawOriginalCapture* captureState, int cameraColorSpace, int, RawDecodeProfile*) {
  if (captureState == nullptr || captureState->sensorKind != "bayer") return;
  if (IsLibRawCameraColorSpace(cameraColorSpace)) {
    captureState->pending = false;
    captureState->auxiliaryImage.reset();
    return;
  }
  if (captureState->pending && !captureState->cameraImage.empty()) {
    auto cached = std::make_shared<DecodedRawImage>();
    cached->image = captureState->cameraImage;
    cached->workingPrimaries = 0;
    captureState->auxiliaryImage = std::move(cached);
  }
}

void ShareIdenticalCellCache(RawOriginalCapture* captureState) {
  if (captureState == nullptr || !captureState->auxiliaryImage) return;
  cv::Mat& cached = captureState->auxiliaryImage->image;
  const cv::Mat& camera = captureState->cameraImage;
  if (camera.empty() || cached.empty() || camera.data == cached.data || camera.size() != cached.size() ||
      camera.type() != cached.type()) {
    return;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(camera.cols) * camera.elemSize();
  for (int y = 0; y < camera.rows; ++y) {
    if (std::memcmp(camera.ptr(y), cached.ptr(y), rowBytes) != 0) return;
  }
  cached = camera;
}

}  // namespace vell

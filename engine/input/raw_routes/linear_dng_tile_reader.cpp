#include "engine/input/raw_routes/linear_dng_tile_reader.h"

#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/camera/builtin_white_levels.h"
#include "engine/input/camera/camera_input_transform.h"
#include "engine/input/camera/camera_working_matrix.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/camera/rgb_matrix.h"

namespace vell {

bool CreateLinearDngTileReader(std::unique_ptr<LinearDngTileReader>& result, LibRaw& processor,
                               std::unique_ptr<LinearDngTileSource> tileDecoder) {
  result.reset();
  if (!tileDecoder) return false;
  auto reader = std::make_unique<LinearDngTileReader>();
  reader->tileDecoder = std::move(tileDecoder);
  const libraw_colordata_t& color = processor.imgdata.color;
  CameraConstants constants;
  LookupCameraConstants(constants, processor, processor.imgdata.sizes.raw_width, processor.imgdata.sizes.raw_height);
  std::array<float, 4> white{};
  if (constants.white.present) {
    white = constants.white.values;
  } else {
    white = LibRawDefaultWhite(color);
    ApplyBuiltinWhiteLevels(processor, &white);
  }
  BuildMetadataChannelScaling(reader->scaling, color, SensorBlackRule{}, nullptr, white, 3, 0, 0);
  // The matrix step run once on a single pixel records the post-operation
  // every tile receives.
  RawOriginalCapture capture;
  capture.recording = true;
  cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar::all(0));
  capture.cameraImage = pixel.clone();
  ApplyCameraToWorkingMatrix(processor, reader->scaling, constants, white, 1, kCameraOutputRec2020, 8, pixel,
                             &capture, false);
  reader->postOperations = capture.program.stages;
  result = std::move(reader);
  return true;
}

void ApplyPostOperation(cv::Mat& image, const PostOperation& operation) {
  std::array<double, 9> m{};
  if (operation.applyMatrix) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r * 3 + c] = operation.matrix[r * 3 + c] * operation.gains[c];
    }
  } else {
    m = {operation.gains[0], 0, 0, 0, operation.gains[1], 0, 0, 0, operation.gains[2]};
  }
  TransformRgbInPlace(image, m);
}

bool ReadLinearDngTile(LinearDngTileReader& reader, const cv::Rect& rect, cv::Mat& fullOut, cv::Mat& halfOut,
                       bool halfSize, std::string* reason) {
  if (!reader.tileDecoder) return false;
  if (!ReadLinearDngTileRegion(*reader.tileDecoder, rect.x, rect.y, rect.width, rect.height, &reader.tileScratch,
                               reason)) {
    return false;
  }
  cv::Mat& target = halfSize ? reader.halfScratch : fullOut;
  target.create(rect.height, rect.width, CV_32FC3);
  const SensorChannelScaling& s = reader.scaling;
  for (int y = 0; y < rect.height; ++y) {
    const cv::Vec3w* src = reader.tileScratch.ptr<cv::Vec3w>(y);
    cv::Vec3f* dst = target.ptr<cv::Vec3f>(y);
    for (int x = 0; x < rect.width; ++x) {
      for (int c = 0; c < 3; ++c) dst[x][c] = s.scale[c] * std::max(static_cast<float>(src[x][c]) - s.black[c], 0.0f);
    }
  }
  cv::Mat* result = &fullOut;
  if (halfSize) {
    if (halfOut.empty()) return false;
    cv::resize(reader.halfScratch, halfOut, halfOut.size(), 0, 0, cv::INTER_AREA);
    result = &halfOut;
  }
  for (const PostOperation& operation : reader.postOperations) ApplyPostOperation(*result, operation);
  return true;
}

void CopyWithAllocator(cv::Mat& destination, const cv::Mat& source, cv::MatAllocator* allocator) {
  const bool sameAllocator = source.u != nullptr && source.u->currAllocator == allocator;
  if (allocator == nullptr || source.empty() || sameAllocator) {
    destination = source;
    return;
  }
  cv::Mat copy;
  copy.allocator = allocator;
  copy.create(source.size(), source.type());
  source.copyTo(copy);
  destination = copy;
}

}  // namespace vell

// The state of an opened regional decoder besides its LibRaw holder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"
#include "engine/input/mosaic/sensor_site_table.h"

namespace vell {

struct FlatFieldCalibration;
struct LinearDngTileReader;

// What an opened regional decoder keeps besides the LibRaw holder: the
// chosen family and everything the reads need.
struct RegionalRawDecodeSetup {
  std::unique_ptr<LinearDngTileReader> tiledReader;  // the tiled linear DNG route, else null
  bool genericFamily = false;                        // every family but Phase One
  cv::Mat lookupTable;                               // 4 x 65536 CV_16UC1, or empty
  std::int32_t demosaicCode = -1;
  std::int32_t cameraColorSpace = 8;
  CameraConstants cameraConstants;
  SensorChannelScaling scaling;
  std::array<float, 4> whiteLevels{};
  std::array<float, 3> phaseOneChannelGains{0.6097546f, 1.0000829f, 2.081756f};
  bool phaseOneChannelGainsApply = false;
  std::array<double, 9> trichromaticMatrix{};
  bool trichromaticMatrixApplies = false;
  std::shared_ptr<const FlatFieldCalibration> flatField;
  std::int32_t visibleWidth = 0;
  std::int32_t visibleHeight = 0;
  float lookupRange = 1.0f;
  std::int32_t libRawQuality = 0;
  float leafCredoGain = 1.0f;
  std::uint64_t rawBytes = 0;
  // The mosaic and the colour, black and scale of every raw site.
  SensorMosaicView mosaic;
  SensorSiteTable sites;
  std::int32_t topMargin = 0;
  std::int32_t leftMargin = 0;
  bool iccBound = false;     // the context binds a RAW input profile
  std::int32_t intent = 0;   // the context's source intent
};

}  // namespace vell

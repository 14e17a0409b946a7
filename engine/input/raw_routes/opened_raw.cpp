#include "engine/input/raw_routes/opened_raw.h"

#include <algorithm>

#include <libraw/libraw.h>

#include "engine/input/camera/builtin_white_levels.h"
#include "engine/input/camera/camera_constants.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/flatfield/flat_field_gate.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/mosaic/sensor_levels.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {

OpenedRaw::OpenedRaw(LibRaw& processor, const std::string& path, const RawDecodeContext* context, const void* data,
                     std::size_t size)
    : processor_(processor), path_(path), context_(context), data_(data), size_(data != nullptr ? size : 0) {}

int OpenedRaw::Open(std::string* reason) const {
  return data_ != nullptr ? OpenLibRawBuffer(processor_, data_, size_, path_, reason, false)
                          : OpenLibRawFile(processor_, path_, reason, false);
}

RawOpenResult OpenedRaw::Describe() const { return DescribeOpenedRaw(processor_, path_, data_, size_); }

RawOpenResult OpenedRaw::DescribeThroughPath() const { return DescribeOpenedRaw(processor_, path_); }

bool OpenedRaw::CheckLayout(RawOriginalProgram& program, std::string* reason) const {
  return CheckRawLayoutForContext(processor_, context_, program, reason);
}

bool OpenedRaw::CheckFlatField(const InputAssetIdentity* identity, std::string* reason) const {
  std::string why;
  if (CheckFlatFieldCompatibility(identity, processor_, path_, &why, context_)) return true;
  if (reason != nullptr) *reason = why.empty() ? std::string(input_reason::kFlatFieldIncompatible) : why;
  return false;
}

bool OpenedRaw::CheckFlatField(const FlatFieldCalibration& flatField, std::string* reason) const {
  const InputAssetIdentity identity = FlatFieldAssetIdentity(flatField);
  return CheckFlatField(&identity, reason);
}

bool OpenedRaw::HasScanRollWhiteBalance() const { return context_ != nullptr && context_->hasScanRollWhiteBalance; }

void OpenedRaw::ApplyScanRollWhiteBalance() const {
  if (!HasScanRollWhiteBalance()) return;
  libraw_colordata_t* colours[2] = {&processor_.imgdata.color, &processor_.imgdata.rawdata.color};
  for (libraw_colordata_t* color : colours) {
    for (int c = 0; c < 4; ++c) color->cam_mul[c] = context_->scanRollWhiteBalance[static_cast<std::size_t>(c)];
    std::fill(&color->white[0][0], &color->white[0][0] + 64, 0);
  }
}

bool OpenedRaw::CheckWhiteBalance(RawOriginalProgram& program, std::string* reason) const {
  return CheckRawWhiteBalanceForContext(processor_, program, reason);
}

RawMosaicGeometry OpenedRaw::Mosaic() const {
  const libraw_image_sizes_t& sizes = processor_.imgdata.sizes;
  RawMosaicGeometry g;
  g.visibleWidth = VisibleWidth(processor_);
  g.visibleHeight = VisibleHeight(processor_);
  g.pixelsPerRow = PixelsPerRawRow(processor_);
  g.rawWidth = sizes.raw_width != 0 ? sizes.raw_width : g.pixelsPerRow;
  g.rawRows = sizes.raw_height != 0 ? sizes.raw_height : g.visibleHeight + sizes.top_margin;
  g.rawImage = processor_.imgdata.rawdata.raw_image;
  return g;
}

std::array<float, 4> OpenedRaw::WhiteLevels(const CameraConstants& constants) const {
  if (constants.white.present) return constants.white.values;
  std::array<float, 4> white = LibRawDefaultWhite(processor_.imgdata.color);
  ApplyBuiltinWhiteLevels(processor_, &white);
  return white;
}

SensorWindow OpenedRaw::Window(CameraConstants& constants, const RawMosaicGeometry& mosaic) const {
  const libraw_image_sizes_t& sizes = processor_.imgdata.sizes;
  SensorWindow window{sizes.left_margin, sizes.top_margin, mosaic.visibleWidth, mosaic.visibleHeight};
  if (constants.hasRawCrop && mosaic.rawWidth > 0 && mosaic.rawRows > 0) {
    const auto& crop = constants.rawCrop;
    constants.rawCropApplied = ApplyCameraConstantsRawCrop(crop[0], crop[1], crop[2], crop[3], mosaic.rawWidth,
                                                           mosaic.rawRows, window.left, window.top, window.width,
                                                           window.height);
  }
  return window;
}

std::array<int, 4> OpenedRaw::CellAt(int top, int left) const {
  return {RawCfaColor(processor_, top, left), RawCfaColor(processor_, top, left + 1),
          RawCfaColor(processor_, top + 1, left), RawCfaColor(processor_, top + 1, left + 1)};
}

bool OpenedRaw::IsBayerCellAt(int top, int left) const {
  return IsBayerPattern(processor_.imgdata.idata.filters, CellAt(top, left));
}

void OpenedRaw::ApplyCanonChannelBlack(CameraConstants& constants) const {
  if (std::string(processor_.imgdata.idata.make) != "Canon") return;
  const auto& canon = processor_.imgdata.makernotes.canon;
  const std::array<int, 4> channelBlack = {canon.ChannelBlackLevel[0], canon.ChannelBlackLevel[1],
                                           canon.ChannelBlackLevel[2], canon.ChannelBlackLevel[3]};
  if (!CanonChannelBlackApplies(processor_.imgdata.color.black, processor_.imgdata.color.maximum,
                                canon.NormalWhiteLevel, canon.SpecularWhiteLevel, channelBlack)) {
    return;
  }
  constants.hasMaskedBlack = true;
  for (int c = 0; c < 4; ++c) {
    constants.maskedBlack[static_cast<std::size_t>(c)] = static_cast<float>(channelBlack[c]);
  }
}

void OpenedRaw::ComputeLevels(SensorChannelScaling& levels, const CameraConstants& constants,
                              const std::array<float, 4>& white, const SensorWindow& window, bool sensorClean,
                              const RawMosaicGeometry& mosaic, bool whiteBalanceFixed) const {
  const SensorLevelSource source = SensorLevelSourceFrom(processor_);
  if (sensorClean) {
    ComputeSensorCleanLevels(levels, source, constants, white, window);
  } else {
    ComputeWhiteBalanceLevels(levels, source, constants, white, mosaic.rawImage, window, mosaic.pixelsPerRow,
                              whiteBalanceFixed);
  }
}

}  // namespace vell

// One camera RAW file opened for a decode road. Every RAW road (the input
// route, the half-row decoder, the regional decoder and the sensor decode)
// opens, describes and checks its file through this owner, sets the scan
// roll's fixed white balance through it, and, once LibRaw has unpacked the
// mosaic, reads the mosaic's geometry, its sensor window, white levels and
// channel levels from it. Each road keeps its own order of these steps:
// some set the white balance before LibRaw unpacks, some after.
//
// The owner refers to the processor, the bytes and the context it was given;
// it owns none of them and lives no longer than the road's call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/input/mosaic/sensor_site_table.h"

class LibRaw;

namespace vell {

struct CameraConstants;
struct FlatFieldCalibration;
struct InputAssetIdentity;
struct RawDecodeContext;
struct RawOpenResult;
struct RawOriginalProgram;
struct SensorChannelScaling;

// The unpacked mosaic as LibRaw holds it.
struct RawMosaicGeometry {
  int visibleWidth = 0;
  int visibleHeight = 0;
  int pixelsPerRow = 0;  // samples per raw row
  int rawWidth = 0;      // the raw frame, LibRaw's size or the row pitch
  int rawRows = 0;       // the raw frame, LibRaw's size or the visible rows under the top margin
  const std::uint16_t* rawImage = nullptr;  // owned by the processor

  // More than one sample each way, with a single-channel mosaic to read.
  bool Usable() const {
    return visibleWidth > 1 && visibleHeight > 1 && rawWidth > 1 && rawRows > 1 && pixelsPerRow != 0 &&
           rawImage != nullptr;
  }
  // Bytes of the 16-bit mosaic (rows times pitch).
  std::uint64_t MosaicBytes() const {
    return static_cast<std::uint64_t>(rawRows) * static_cast<std::uint64_t>(pixelsPerRow) * 2;
  }
  SensorMosaicView View() const {
    return SensorMosaicView{rawImage, static_cast<std::size_t>(pixelsPerRow), rawWidth, rawRows};
  }
};

class OpenedRaw {
 public:
  // `data` and `size` are the file's bytes when the file is already in
  // memory (null otherwise); `path` names the source either way, and is empty
  // when the processor was opened elsewhere. `context` may be null.
  OpenedRaw(LibRaw& processor, const std::string& path, const RawDecodeContext* context,
            const void* data = nullptr, std::size_t size = 0);

  LibRaw& processor() const { return processor_; }
  const RawDecodeContext* context() const { return context_; }

  // LibRaw's open of the bytes (when in memory) or of the file; its status.
  // A failed open leaves LibRaw's reason, possibly empty, in `reason`.
  int Open(std::string* reason) const;

  // What the opened file says of itself. DNG tags are read from the bytes
  // when the file is in memory; the second form always reads them through
  // the path.
  RawOpenResult Describe() const;
  RawOpenResult DescribeThroughPath() const;

  // The file's layout against the context (and the program's mosaic kind).
  bool CheckLayout(RawOriginalProgram& program, std::string* reason) const;

  // The flat field must fit the file; on refusal `reason` names the first
  // blocking code.
  bool CheckFlatField(const InputAssetIdentity* identity, std::string* reason) const;
  bool CheckFlatField(const FlatFieldCalibration& flatField, std::string* reason) const;

  // True when the context fixes the white balance of its scan roll.
  bool HasScanRollWhiteBalance() const;
  // The scan roll's fixed multipliers in place of the camera's (in both of
  // LibRaw's colour records, whose white tables are cleared); nothing
  // without them.
  void ApplyScanRollWhiteBalance() const;
  // The white balance the decode will use, against the context.
  bool CheckWhiteBalance(RawOriginalProgram& program, std::string* reason) const;

  // --- Once unpacked ---------------------------------------------------------

  RawMosaicGeometry Mosaic() const;
  // The camera constants' white levels, or LibRaw's with the built-in
  // corrections.
  std::array<float, 4> WhiteLevels(const CameraConstants& constants) const;
  // The visible window in raw coordinates, cut to the camera constants' raw
  // crop when that applies (`rawCropApplied` records whether it did).
  SensorWindow Window(CameraConstants& constants, const RawMosaicGeometry& mosaic) const;
  // The colours of the 2 x 2 cell at raw position (top, left), row by row.
  std::array<int, 4> CellAt(int top, int left) const;
  // True when that cell is a Bayer cell of the file's pattern.
  bool IsBayerCellAt(int top, int left) const;
  // Canon's makernote channel black levels as masked black, where they apply.
  void ApplyCanonChannelBlack(CameraConstants& constants) const;
  // Channel levels of the window: camera unity for a sensor-clean decode,
  // white-balanced (`whiteBalanceFixed` keeping the multipliers as set)
  // otherwise.
  void ComputeLevels(SensorChannelScaling& levels, const CameraConstants& constants,
                     const std::array<float, 4>& white, const SensorWindow& window, bool sensorClean,
                     const RawMosaicGeometry& mosaic, bool whiteBalanceFixed) const;

 private:
  LibRaw& processor_;
  std::string path_;
  const RawDecodeContext* context_;
  const void* data_;
  std::size_t size_;
};

}  // namespace vell

// Half-resolution decoding of a camera RAW, band of rows by band of rows:
// one linear RGB pixel per 2x2 Bayer cell, the mean of each colour class
// after black subtraction and channel scaling. The decoder keeps LibRaw's
// unpacked mosaic for its lifetime, so memory stays at the mosaic plus one
// band; it decides once, when opened, whether the file can be read this way
// and names every refusal so that the caller can decode the whole file.
//
// A decoder is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"

namespace cv {
class Mat;
}

namespace vell {

class OpenedRaw;
class VellLibRaw;
struct FlatFieldCalibration;

inline constexpr const char* kHalfRowStrategy = "ordinary_bayer_half_rows_v1";

class FullRawDecoder {
 public:
  FullRawDecoder();
  ~FullRawDecoder();
  FullRawDecoder(const FullRawDecoder&) = delete;
  FullRawDecoder& operator=(const FullRawDecoder&) = delete;

  // Opens the file (or the bytes of `data` when given); called once by the
  // openers below. On success writes the strategy name into `reason`.
  bool Open(const std::string& path, const void* data, std::size_t size, std::string* reason,
            const RawDecodeContext* context);

  // Output rows [firstRow, firstRow + rowCount) of the half-resolution image,
  // CV_32FC3, rowCount x outputWidth. With `rowsOnly` the rows stay in the
  // sensor's camera RGB; otherwise the flat field, the input ICC profile or
  // the camera-to-working matrix step follow as the decode asks. A failed
  // band leaves the decoder usable.
  bool DecodeRows(int firstRow, int rowCount, cv::Mat* output, std::string* reason, bool rowsOnly);

  // A whole display image: the RAW original's preparation under a context,
  // LibRaw's half-size 8-bit development without one.
  bool DecodeDisplayImage(cv::Mat* output, std::string* reason);

  // A copy of the decoder's profile; all zero for a null decoder.
  static RawDecodeProfile ProfileSnapshot(const FullRawDecoder* decoder);

  RawOriginalProgram program;
  std::optional<RawDecodeContext> context;
  std::unique_ptr<VellLibRaw> processor;
  std::int32_t cameraColorSpace = 0;
  CameraConstants cameraConstants;
  SensorChannelScaling scaling;
  std::array<float, 4> whiteLevels{};
  const std::uint16_t* rawImage = nullptr;  // owned by the processor
  std::uint32_t pixelsPerRawRow = 0;
  std::int32_t windowLeft = 0;
  std::int32_t windowTop = 0;
  std::int32_t outputWidth = 0;
  std::int32_t outputHeight = 0;
  std::int32_t windowOffsetX = 0;
  std::int32_t windowOffsetY = 0;
  std::shared_ptr<const FlatFieldCalibration> flatField;
  bool workingPrimaries = false;
  std::uint64_t rawBytes = 0;
  RawDecodeProfile profile;
  std::string strategy;

 private:
  struct Cells;
  bool Refuse(std::string* reason, const std::string& code);
  // The steps of Open: the file opened, described and checked; unpacked with
  // the scan roll's white balance; the window and levels set; the cells
  // built. Each names its refusal in `reason`.
  bool OpenAndCheck(const OpenedRaw& opened, std::string* reason);
  bool UnpackAndBalance(const OpenedRaw& opened, std::string* reason);
  bool SetWindowAndLevels(const OpenedRaw& opened, std::string* reason);
  bool BuildCells(const OpenedRaw& opened);
  bool ComputeRows(int firstRow, int rowCount, cv::Mat& output, std::string* reason);

  std::int32_t windowWidth_ = 0;   // the window actually read, inside the raw frame
  std::int32_t windowHeight_ = 0;
  std::unique_ptr<Cells> cells_;   // colour, black and scale of every position
};

// Opens a decoder for a file, or for a file already in memory (`path` still
// names the source; no data gives null with "empty_source_buffer"). Null
// with a reason code when the file cannot be read row-bounded; on success
// the reason holds the strategy name.
std::unique_ptr<FullRawDecoder> OpenFullRawDecoder(const std::string& path, std::string* reason,
                                                   std::shared_ptr<const FlatFieldCalibration> flatField,
                                                   const RawDecodeContext* context = nullptr);
std::unique_ptr<FullRawDecoder> OpenFullRawDecoderFromBuffer(const std::string& path, const void* data,
                                                             std::size_t size, std::string* reason,
                                                             std::shared_ptr<const FlatFieldCalibration> flatField,
                                                             const RawDecodeContext* context = nullptr);

// Developed rows [firstRow, firstRow + rowCount) as CV_32FC3 (DecodeRows
// with the flat field and the colour step).
bool ReadFullRawRows(FullRawDecoder& decoder, int firstRow, int rowCount, cv::Mat* output, std::string* reason);

// The raw samples of the window the decoder reads (CV_16UC1, twice the
// output size; its top-left sample is raw position windowLeft, windowTop),
// copied out of LibRaw's mosaic. False with "sensor_plane_unavailable" when
// the decoder holds no mosaic. The decoder stays usable.
bool TakeFullRawSensorPlane(FullRawDecoder& decoder, cv::Mat* output, std::string* reason);

// The decoder's profile as an input decode report (all zero without a
// decoder): open, unpack and stage timings, byte counts and its peak.
InputDecodeReport CopyFullRawDecoderReport(const FullRawDecoder* decoder);

// What the decoder's rows are a function of, besides the file: its strategy,
// the decode context's identity (or the RAW input variant key without one)
// and whether a flat field corrects them.
std::string FullRawDecoderIdentity(const FullRawDecoder& decoder);

}  // namespace vell

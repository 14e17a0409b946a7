// The program's layer around one LibRaw processor: opening files and memory
// copies (with the Pentax pixel-shift merge and the DNG probe), unpacking
// under LibRaw's memory limit (with the repair of Panasonic C7 tail rows),
// the layout and input-colour checks of a decode context, LibRaw's own
// display image, and the visible geometry and CFA colour rules.
//
// Every operation works on a processor the caller owns; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/raw/raw_decode_records.h"

class LibRaw;

namespace vell {

struct RawDecodeContext;
namespace libraw_compat {
struct RawParamsSnapshot;
}

// Opens a file or a buffer and runs the post-open step. 0 on success.
int OpenLibRawFile(LibRaw& raw, const std::string& path, std::string* reason, bool technicalMono);
int OpenLibRawBuffer(LibRaw& raw, const void* data, std::size_t size, const std::string& path, std::string* reason,
                     bool technicalMono);
// The post-open step: "allocation_failed", failed DNG probes, DNG
// qualification and the memory limit of large lossless DNGs.
int FinishLibRawOpen(LibRaw& raw, const std::string& path, int openResult, std::string* reason, bool technicalMono,
                     const void* data = nullptr, std::size_t size = 0);

// Pentax pixel-shift decisions, from the identified facts.
bool IsPentaxPixelShiftCapture(unsigned rawCount, unsigned makerIndex, unsigned quality, unsigned filters,
                               int colors);
bool IsMergedPentaxPixelShift(int openStatus, unsigned rawCount, unsigned makerIndex, unsigned quality,
                              unsigned filters, int colors, bool decoderInfoOk, const std::string& decoderName);

// True when the content opens as a camera RAW with sensor data.
bool LibRawOpensAsCameraRaw(const std::string& path, const void* data = nullptr, std::size_t size = 0);

// The camera constants of the opened file for a raw frame size: the file
// named by KESTRINE_CAMCONST_JSON completed by the built-in overrides. The
// file path read (empty when unset), the applied override ids and whether
// one applied go to the optional outputs.
void LookupCameraConstants(CameraConstants& constants, const LibRaw& raw, unsigned rawWidth, unsigned rawRows,
                           std::string* path = nullptr, std::string* overrideIds = nullptr,
                           bool* overrideApplied = nullptr);

// unpack() with the profile's counters and reason codes.
int UnpackRaw(LibRaw& raw, RawDecodeProfile* profile = nullptr);

// Source of the bytes behind a raw image (LibRaw's input stream, or a test
// double).
class RawByteSource {
 public:
  virtual ~RawByteSource() = default;
  virtual std::int64_t Tell() = 0;
  virtual bool Seek(std::int64_t offset) = 0;
  virtual std::size_t Read(void* buffer, std::size_t bytes) = 0;
};

struct PanasonicC7Layout {
  int bitsPerSample = 0;
  int rawWidth = 0;
  int rawHeight = 0;
  unsigned rawPitch = 0;  // bytes
  std::int64_t dataOffset = 0;
  std::uint32_t dataSize = 0;
};

// Decodes one C7 row: 9 pixels of 14 bits in every 16 bytes.
void DecodePanasonicC7Row(const std::uint8_t* row, int rawWidth, std::uint16_t* out);
// Reads the raw_height mod 16 rows LibRaw leaves unread into rawImage.
// 0, -2, LIBRAW_DATA_ERROR or LIBRAW_IO_ERROR.
int RepairPanasonicC7TailRows(const PanasonicC7Layout& layout, RawByteSource* source, std::uint16_t* rawImage);

// Layout and input-colour checks of a decode under a context; fills the
// program. Without a context the check passes.
bool CheckRawLayoutForContext(LibRaw& raw, const RawDecodeContext* context, RawOriginalProgram& program,
                              std::string* reason = nullptr);
// The white-balance part of that check.
bool CheckRawWhiteBalanceForContext(LibRaw& raw, RawOriginalProgram& program, std::string* reason = nullptr);

// (MakeProcessedImage: libraw_processed_image.h.)

// LibRaw's half-size 8-bit sRGB development, blue-green-red channel order
// in `output` (also returned); empty on failure.
cv::Mat DecodeProcessedRawImage(cv::Mat& output, LibRaw& raw, const libraw_compat::RawParamsSnapshot& snapshot,
                                bool alreadyUnpacked, RawDecodeProfile* profile = nullptr,
                                std::uint64_t extraBytes = 0);

// Fills the description of an opened RAW.
void DescribeRawSource(RawOpenResult& result, LibRaw& raw, const std::string& path);

// Visible geometry and the CFA colour of a raw position (0 red, 1 green,
// 2 blue, 3 second green, 6 unknown, -1 no mosaic).
int VisibleWidth(const LibRaw& raw);
int VisibleHeight(const LibRaw& raw);
int PixelsPerRawRow(const LibRaw& raw);
std::string CameraText(const LibRaw& raw);
int RawCfaColor(LibRaw& raw, int row, int column);

// Opens a camera RAW file with LibRaw, merging the frames of a Pentax
// pixel-shift capture (skipped in technical mode), then runs the DNG probe.
// LibRaw's status (0 success); "allocation_failed",
// "raw_pixel_shift_merge_unavailable" or the probe's refusal in `reason`.
int OpenRawWithPixelShiftMerge(LibRaw& raw, const std::string& path, std::string* reason, bool technical);

}  // namespace vell

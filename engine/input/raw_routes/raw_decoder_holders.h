// The two long-lived LibRaw holders of the RAW decode paths: the regional
// decoder that keeps a RAW open for region and tile reads, and the full
// decoder that serves half-resolution rows (full_raw_decoder.h). Members
// are declared in the order they are built, so they are released in the
// reverse order; the Phase One temporary buffer is released before LibRaw
// itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/raw_routes/full_raw_decoder.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"

namespace vell {

class VellLibRaw;
struct RegionalRawDecodeSetup;

// LibRaw of a regional decoder: when the decoder swapped in Phase One
// temporary buffers, its destructor puts the temporary buffer back and frees
// it through LibRaw before LibRaw is torn down.
class RegionalLibRaw;

// Lossless-DNG tile decoding state kept between tile reads.
struct LosslessTileState {
  struct Payload {
    std::vector<std::uint8_t> bytes;
    cv::Mat decoded;
    void (*release)(void* userData, Payload& payload) = nullptr;
    void* userData = nullptr;
    ~Payload();
  };
  cv::Mat tile;
  cv::Mat scratch;
  std::vector<std::uint64_t> offsets;
  Payload payload;
};

class RegionalRawDecoder {
 public:
  // Always on the heap: the holder is large and its address is handed out.
  static std::unique_ptr<RegionalRawDecoder> Create();
  ~RegionalRawDecoder();
  RegionalRawDecoder(const RegionalRawDecoder&) = delete;
  RegionalRawDecoder& operator=(const RegionalRawDecoder&) = delete;

  RawOriginalProgram program;
  std::optional<RawDecodeContext> context;
  std::string path;
  std::unique_ptr<RegionalLibRaw> libraw;

  VellLibRaw& processor();
  // Phase One temporary buffer bookkeeping (used by the correction route).
  void NotePhaseOneTempBuffer(std::uint16_t* temporaryBuffer);

  std::unique_ptr<LosslessTileState> tileState;
  cv::Mat cachedBand;
  std::int32_t cachedBandIndex = -1;
  std::uint64_t readCount = 0;
  std::uint64_t blockCount = 0;
  float exposureScale = 1.0f;
  std::shared_ptr<std::vector<float>> lookupTable;
  std::vector<std::array<int, 4>> maskedAreas;
  std::vector<std::pair<float, float>> apertureScales;
  std::shared_ptr<void> flatField;
  float gainScaleX = 1.0f;
  float gainScaleY = 1.0f;
  std::string strategy;
  // The family, levels and tables of an opened regional decoder
  // (regional_raw_decoder.h); null until OpenRegionalRawDecoder.
  std::unique_ptr<RegionalRawDecodeSetup> regional;

 private:
  RegionalRawDecoder();
};

}  // namespace vell

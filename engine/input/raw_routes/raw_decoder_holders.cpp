#include "engine/input/raw_routes/raw_decoder_holders.h"

#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw_routes/linear_dng_tile_reader.h"
#include "engine/input/raw_routes/regional_raw_decode_setup.h"

namespace vell {

class RegionalLibRaw : public VellLibRaw {
 public:
  ~RegionalLibRaw() override {
    if (phaseOneAllocated) {
      imgdata.rawdata.raw_image = savedTemporaryBuffer;
      FreePhaseOneTempBuffer();
    }
  }
  std::uint16_t* savedTemporaryBuffer = nullptr;
  bool phaseOneAllocated = false;
};

LosslessTileState::Payload::~Payload() {
  if (release != nullptr && userData != nullptr) release(userData, *this);
}

RegionalRawDecoder::RegionalRawDecoder()
    : libraw(std::make_unique<RegionalLibRaw>()), tileState(std::make_unique<LosslessTileState>()) {
  program.metadataWhiteBalance = {1.0f, 1.0f, 1.0f};
}

RegionalRawDecoder::~RegionalRawDecoder() = default;

std::unique_ptr<RegionalRawDecoder> RegionalRawDecoder::Create() {
  return std::unique_ptr<RegionalRawDecoder>(new RegionalRawDecoder());
}

VellLibRaw& RegionalRawDecoder::processor() { return *libraw; }

void RegionalRawDecoder::NotePhaseOneTempBuffer(std::uint16_t* temporaryBuffer) {
  libraw->savedTemporaryBuffer = temporaryBuffer;
  libraw->phaseOneAllocated = temporaryBuffer != nullptr;
}

}  // namespace vell

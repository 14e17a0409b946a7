#include "engine/input/raw_routes/phase_one_correction.h"

#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {

void ConfigurePhaseOneProcessing(RegionalRawDecoder& decoder, const std::array<float, 4>& whiteBalance, int quality) {
  libraw_output_params_t& params = decoder.processor().imgdata.params;
  params.output_bps = 16;
  params.gamm[0] = 1.0;
  params.gamm[1] = 1.0;
  params.no_auto_bright = 1;
  params.use_auto_wb = 0;
  params.use_camera_wb = 0;
  params.use_camera_matrix = 0;
  params.output_color = 0;
  for (int c = 0; c < 3; ++c) params.user_mul[c] = whiteBalance[c];
  params.user_mul[3] = whiteBalance[3] > 0.0f ? whiteBalance[3] : whiteBalance[1];
  params.user_qual = quality;
  params.half_size = 0;
  params.user_flip = 0;
  libraw_compat::SetUseDngSdk(decoder.processor(), 1);
}

bool ApplyPhaseOneCorrection(RegionalRawDecoder& decoder, std::string* reason) {
  VellLibRaw& raw = decoder.processor();
  auto* original = static_cast<ushort*>(raw.imgdata.rawdata.raw_alloc);
  if (!raw.IsPhaseOneCompressed() || original == nullptr) {
    if (reason != nullptr) *reason = input_reason::kNotCompressedPhaseOneMosaic;
    return false;
  }
  decoder.NotePhaseOneTempBuffer(original);
  raw.AllocatePhaseOneTempBuffer();
  int code = raw.SubtractPhaseOneBlack(original, raw.imgdata.rawdata.raw_image);
  if (code == 0 && libraw_compat::PhaseOneCorrectionEnabled(raw)) code = raw.CorrectPhaseOne();
  if (code != 0) {
    raw.FreePhaseOneTempBuffer();
    decoder.NotePhaseOneTempBuffer(nullptr);
    if (reason != nullptr) *reason = std::string(input_reason::kPhaseOneCorrectionFailedPrefix) + libraw_strerror(code);
    return false;
  }
  raw.imgdata.rawdata.raw_alloc = nullptr;
  return true;
}

}  // namespace vell

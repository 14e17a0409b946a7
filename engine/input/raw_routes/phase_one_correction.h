// LibRaw's Phase One black subtraction and corrections for the regional
// RAW decoder, and the fixed LibRaw parameters of its Phase One decodes.
#pragma once

#include <array>
#include <string>

namespace vell {

class RegionalRawDecoder;

// Linear 16-bit raw-colour processing at full size without rotation, with
// the given white-balance gains and LibRaw quality.
void ConfigurePhaseOneProcessing(RegionalRawDecoder& decoder, const std::array<float, 4>& whiteBalance, int quality);

// Subtracts black (and applies LibRaw's Phase One corrections when they are
// enabled) into a temporary raw buffer that the decoder owns from then on.
// False with "not_compressed_phase_one_mosaic" or
// "phase_one_correction_failed:" and LibRaw's message.
bool ApplyPhaseOneCorrection(RegionalRawDecoder& decoder, std::string* reason);

}  // namespace vell

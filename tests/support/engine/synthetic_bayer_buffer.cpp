#include "tests/support/engine/synthetic_bayer_buffer.h"

#include <libraw/libraw.h>

#include <cstring>

namespace vell::testing {

int OpenSyntheticBayerBuffer(LibRaw& processor, SyntheticBayerBuffer& buffer) {
  unsigned char pattern = LIBRAW_OPENBAYER_RGGB;
  switch (buffer.layout) {
    case SyntheticLayout::kBayerBggr: pattern = LIBRAW_OPENBAYER_BGGR; break;
    case SyntheticLayout::kBayerGrbg: pattern = LIBRAW_OPENBAYER_GRBG; break;
    case SyntheticLayout::kBayerGbrg: pattern = LIBRAW_OPENBAYER_GBRG; break;
    case SyntheticLayout::kBayerRggb: break;
    default: return LIBRAW_FILE_UNSUPPORTED;
  }
  std::vector<std::uint16_t> samples = buffer.samples;
  if (samples.empty()) {
    SyntheticDngOptions options;
    options.layout = buffer.layout;
    options.width = buffer.width;
    options.height = buffer.height;
    options.blackLevels = {static_cast<double>(buffer.blackLevel)};
    options.whiteLevel = (1u << (16 - buffer.unusedBits)) - 1u;
    samples = SyntheticSceneSamples(options);
  }
  if (samples.size() != static_cast<std::size_t>(buffer.width) * buffer.height) return LIBRAW_DATA_ERROR;
  buffer.bytes.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    buffer.bytes[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xff);
    buffer.bytes[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
  }
  return processor.open_bayer(buffer.bytes.data(), static_cast<unsigned>(buffer.bytes.size()),
                              static_cast<ushort>(buffer.width), static_cast<ushort>(buffer.height), 0, 0, 0, 0,
                              0, pattern, buffer.unusedBits, 0, buffer.blackLevel);
}

}  // namespace vell::testing

// Raw Bayer buffers opened through LibRaw's open_bayer(): a quick way to
// give a LibRaw processor a mosaic of known samples without writing a file.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/engine/synthetic_dng_writer.h"

class LibRaw;

namespace vell::testing {

struct SyntheticBayerBuffer {
  int width = 32;
  int height = 24;
  SyntheticLayout layout = SyntheticLayout::kBayerRggb;  // Bayer phases only
  unsigned blackLevel = 0;
  unsigned unusedBits = 2;  // 14-bit samples in 16-bit words
  // Row-major 16-bit samples; empty uses SyntheticSceneSamples of a DNG of
  // the same size and layout.
  std::vector<std::uint16_t> samples;
  // The bytes handed to LibRaw; they must outlive the processor's use.
  std::vector<std::uint8_t> bytes;
};

// Fills buffer.bytes and opens them with processor.open_bayer(). Returns the
// LibRaw status (0 on success).
int OpenSyntheticBayerBuffer(LibRaw& processor, SyntheticBayerBuffer& buffer);

}  // namespace vell::testing

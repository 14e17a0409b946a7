// The LUT text parser over any text, under each file name form it reads.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/color/lut/lut_text_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"a.cube", "a.spi1d", "a.spi3d", "a.csp", "A.CUBE"}) {
    ParsedLut lut;
    std::string error;
    ParseLutText(name, text, &lut, &error);
  }
  return 0;
}

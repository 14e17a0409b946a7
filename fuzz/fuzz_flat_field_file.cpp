// Flat-field correction files: the decoder must never crash, and whatever it
// accepts must encode back to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/input/flatfield/flat_field_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  FlatFieldCalibration decoded;
  std::string message;
  if (!DecodeFlatFieldFile(data, size, &decoded, &message)) return 0;
  std::vector<std::uint8_t> encoded;
  if (!EncodeFlatFieldFile(decoded, &encoded, &message)) std::abort();
  if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
  return 0;
}

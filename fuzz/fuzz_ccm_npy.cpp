// The CCM .npy reader over any bytes, from memory and from a file.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/input/camera/ccm_matrix.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  try {
    ReadCcmNpyFromMemory(data, size, "fuzz.npy");
  } catch (const std::runtime_error&) {
  }
  const std::string path = fuzz::WriteInput(data, size, ".npy");
  if (path.empty()) return 0;
  try {
    ReadCcmNpy(path);
  } catch (const std::runtime_error&) {
  }
  std::remove(path.c_str());
  return 0;
}

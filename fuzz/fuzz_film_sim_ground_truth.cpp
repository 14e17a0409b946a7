// The ground-truth file of the conversion quality program over any text.
#include <cstdint>
#include <string>

#include "tests/support/engine/film_sim/ground_truth_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell::testing::film_sim;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RollTruth truth;
  std::string error;
  ParseGroundTruth(text, &truth, &error);
  return 0;
}

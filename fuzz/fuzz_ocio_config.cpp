// A user's OCIO configuration file through the program's loader (each input
// under a new name: the loader keeps one configuration per path), then the
// look-up of its colour spaces.
#include <cstdint>
#include <string>

#include <OpenColorIO/OpenColorIO.h>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  static std::uint64_t counter = 0;
  std::string extension("-");
  extension.append(std::to_string(++counter)).append(".ocio");
  const std::string path = fuzz::WriteInput(data, size, extension.c_str());
  if (path.empty()) return 0;
  const OcioConstConfigPtr config = LoadEmbeddedOcioConfig(path);
  if (config) {
    try {
      config->validate();
      const int spaces = config->getNumColorSpaces();
      if (spaces >= 2) config->getProcessor(config->getColorSpaceNameByIndex(0), config->getColorSpaceNameByIndex(1));
    } catch (const OCIO_NAMESPACE::Exception&) {
    }
  }
  std::remove(path.c_str());
  return 0;
}

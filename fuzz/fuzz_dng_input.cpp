// DNG bytes through the RAW road: the libtiff tag probe with its strip and
// tile table check, LibRaw's open and identify with the program's
// description and qualification, and the whole input decode (half size).
// The file road runs LibRaw's open in the probe child first, as the program
// does; the memory road opens in this process.
#include <cstdint>
#include <string>

#include <tiffio.h>

#include "engine/input/input_decode.h"
#include "engine/input/raw/dng_qualification.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_open_probe.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  const std::string path = fuzz::WriteInput(data, size, ".dng");
  if (path.empty()) return 0;
  libraw_compat::ProbeDngTags(path, data, size);
  const RawOpenResult opened = OpenRawFile(path);
  QualifyDngForTechnicalDecoder(path, opened, kDngQualifyColor);
  QualifyDngForTechnicalDecoder(path, opened, kDngQualifyTechnicalMono);
  // Pixel decodes only for small images: the bound is the decoder's memory
  // admission, not what a fuzzer should spend its time on.
  if (opened.ok && opened.rawWidth && opened.rawHeight &&
      static_cast<std::uint64_t>(*opened.rawWidth) * static_cast<std::uint64_t>(*opened.rawHeight) <= (1u << 20)) {
    InputDecodeReport report;
    DecodeInputImage(path, nullptr, 0, true, &report, nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr);
  }
  std::remove(path.c_str());
  return 0;
}

// NumPy entry points: header parsing, whole decoding and regional reads.
#include <cstdint>
#include <sstream>

#include <opencv2/core.hpp>

#include "engine/input/readers/npy_reader.h"
#include "engine/input/sources/regional_image_source.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ParseNpyHeader(in);
  const std::string path = fuzz::WriteInput(data, size, ".npy");
  if (path.empty()) return 0;
  ReadNpyImage(path);
  DecodeNpyImage(path);
  std::string reason;
  auto source = OpenRegionalImageSource(path, &reason, nullptr, nullptr, false, false, false);
  if (source) {
    cv::Mat out;
    const cv::Size s = source->SourceSize();
    source->ReadRegion(cv::Rect(0, 0, std::min(s.width, 32), std::min(s.height, 32)), &out, &reason);
    source->ReadRegion(cv::Rect(s.width / 2, 0, s.width - s.width / 2, 1), &out, &reason);
  }
  std::remove(path.c_str());
  return 0;
}

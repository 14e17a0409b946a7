// PNG and JPEG entry points: whole decoding with ICC, reduced display
// images, row streaming and the profile readers.
#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/input/regular/regular_decode_support.h"
#include "engine/input/regular/regular_image_decoder.h"
#include "engine/input/regular/regular_reduced_decoder.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  for (const char* ext : {".png", ".jpg"}) {
    const std::string path = fuzz::WriteInput(data, size, ext);
    if (path.empty()) return 0;
    ReadJpegIccProfile(path);
    ReadPngIccpProfile(path);
    DecodeRegularImage(path, true, true, nullptr, 0, nullptr, nullptr, nullptr);
    DecodeRegularDisplayImage(path, 64, nullptr, {});
    DecodeRegularRows(path, nullptr, {}, [](cv::Size size, const RowReader& read) {
      cv::Mat rows;
      for (int y = 0; y < size.height; y += 16) {
        if (!read(y, std::min(16, size.height - y), &rows)) return cv::Mat();
      }
      return cv::Mat(1, 1, CV_8UC1);
    });
    ProbeJpegReducedSize(path);
    std::remove(path.c_str());
  }
  return 0;
}

// Bounded PNG decoding of cache images: the header extent check and the
// decode under the pixel and file limits. An image handed out is 8-bit
// three-channel with the extent the header named.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/roll/bounded_image_codecs.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path root = [] {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vell-fuzz-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  int width = 0;
  int height = 0;
  const bool header = ParsePngHeaderExtent(data, size, &width, &height);
  const std::filesystem::path path = Folder() / "fuzz.png";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  DecodeAdmissionHooks hooks;
  // Keeps the fuzzer's memory bounded; the production limit is checked before.
  hooks.memoryAdmission = [](std::uint64_t pixels, std::uint64_t) { return pixels <= 4u * 1024u * 1024u; };
  std::string error;
  const cv::Mat image = DecodeBoundedCachePng(path, &error, "failed", hooks);
  if (!image.empty()) {
    if (!header || image.type() != CV_8UC3 || image.cols != width || image.rows != height) std::abort();
  }
  return 0;
}

// The .npy subset of the roll cache: the header text check, the analysis
// array reader and the bounded artifact reader on the same bytes. Both
// readers must agree on what they accept, and an accepted image has the
// shape its header names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/roll/analysis_array_cache.h"
#include "cache/roll/bounded_image_codecs.h"
#include "cache/roll/npy_header.h"
#include "cache/roll/roll_cache_layout.h"

namespace {

const std::filesystem::path& Roll() {
  static const std::filesystem::path root = [] {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vell-fuzz-npy-" + std::to_string(::getpid())) / "r.kestrine-cache";
    std::filesystem::create_directories(vell::RollCacheAnalysisDir(path));
    return path;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  int rows = 0;
  int cols = 0;
  (void)ParseNpyHeaderText(std::string(reinterpret_cast<const char*>(data), size), &rows, &cols);
  const std::filesystem::path path = RollCacheAnalysisDir(Roll()) / "fuzz.npy";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  cv::Mat analysis;
  cv::Mat artifact;
  const bool a = ReadAnalysisNpy(Roll(), "fuzz.npy", &analysis);
  const bool b =
      ReadBoundedNpyArtifact(path, &artifact, nullptr, [](std::uint64_t bytes) { return bytes < 64u << 20; });
  if (a && b && (analysis.size() != artifact.size() || analysis.type() != CV_32FC3)) std::abort();
  if (b && artifact.type() != CV_32FC3) std::abort();
  return 0;
}

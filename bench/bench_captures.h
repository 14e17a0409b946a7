// Synthetic captures shared by the benchmarks: 6000 x 4000 14-bit DNGs
// (black 512, white 16383, strips of 256 rows) written into a temporary
// folder of the benchmark process, removed when the process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell::bench {

inline constexpr int kCaptureWidth = 6000;
inline constexpr int kCaptureHeight = 4000;

class BenchFolder {
 public:
  explicit BenchFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The capture's path, or empty when it could not be written.
inline std::string WriteBenchDng(const BenchFolder& folder, testing::SyntheticLayout layout, const char* name) {
  testing::SyntheticDngOptions options;
  options.layout = layout;
  options.width = kCaptureWidth;
  options.height = kCaptureHeight;
  options.whiteLevel = 16383;
  options.blackLevels = {512.0};
  options.rowsPerStrip = 256;
  const std::string path = (folder.path() / name).string();
  return testing::WriteSyntheticDng(path, options) ? path : std::string();
}

}  // namespace vell::bench

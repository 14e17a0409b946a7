// The analysis images of a roll kept as .npy files in cache/analysis/ of the
// roll cache folder, named by a key digest of their identity key, read back
// with full validation, and carried over to another roll cache folder.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

inline constexpr std::uint64_t kAnalysisNpyMaxFileBytes = 268501001;  // 10 + 256 MiB + 64 KiB - 1
inline constexpr int kAnalysisNpyMaxSide = 4096;

struct AnalysisCopyResult {
  std::uint64_t copied = 0;
  std::uint64_t reused = 0;
  std::uint64_t missing = 0;
  std::uint64_t invalid = 0;
  std::uint64_t writeFailed = 0;
  bool canceled = false;
};

// Key digest of "kestrine.analysis.npy.v2|" + key, then ".npy".
std::string AnalysisNpyFileName(std::string_view key);

// A plain name ending in ".npy" (case-sensitive), without any folder part.
bool IsValidAnalysisFileName(std::string_view name);

// A non-empty CV_32FC3 image as cache/analysis/<name>. Cancellation is
// silent (false without a message).
bool WriteAnalysisNpy(const std::filesystem::path& roll_cache, std::string_view name, const cv::Mat& image,
                      std::string* error = nullptr, const std::function<bool()>& cancel = {},
                      bool immediate_admission = false);

// Reads cache/analysis/<name> into `out` (released first, so it is empty
// after any failure). "analysis cache not found" is a plain miss; every
// other text a damaged or unreadable entry.
bool ReadAnalysisNpy(const std::filesystem::path& roll_cache, std::string_view name, cv::Mat* out,
                     std::string* error = nullptr, const std::function<bool()>& cancel = {});

// Copies the arrays of `keys` that the target lacks or holds damaged.
AnalysisCopyResult CopyAnalysisArrays(const std::filesystem::path& source_roll_cache,
                                      const std::filesystem::path& target_roll_cache,
                                      const std::vector<std::string>& keys, const std::function<bool()>& cancel = {});

}  // namespace vell

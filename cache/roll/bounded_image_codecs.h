// Image artifacts read and written under hard limits: a cache file may be
// damaged, replaced or far larger than the memory that may be spent on it.
// The PNG decoder looks at the header (and asks the caller's hooks) before
// it reads or decodes anything; the .npy reader checks every size before it
// allocates; the linear artifact writer streams bands through the atomic
// replacement and returns the SHA-256 of what it published.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cache/roll/cache_file_writes.h"

namespace vell {

inline constexpr std::uint64_t kCachePngMaxFileBytes = 67108864;  // 64 MiB
inline constexpr std::uint64_t kCachePngMaxPixels = 16777216;
inline constexpr int kLinearArtifactMaxSide = 32768;
inline constexpr int kLinearArtifactBandRows = 96;

// Callbacks a caller hands a bounded decoder; an absent one consents.
struct DecodeAdmissionHooks {
  // The stored image's size (width, height): true when it is the artifact
  // asked for.
  std::function<bool(cv::Size)> extentCheck;
  // The PNG decoder asks with (pixel count, encoded file bytes).
  std::function<bool(std::uint64_t, std::uint64_t)> memoryAdmission;
};

// True when `data` is longer than 32 bytes and starts a PNG whose IHDR gives
// a non-zero width and height below 2^31.
bool ParsePngHeaderExtent(const std::uint8_t* data, std::size_t length, int* width, int* height);

// A BGR8 image, or empty with `error` set (`failure_text` for open, read and
// decode failures). Nothing is allocated for pixels before the size, header,
// extent and admission checks passed.
cv::Mat DecodeBoundedCachePng(const std::filesystem::path& path, std::string* error, std::string_view failure_text,
                              const DecodeAdmissionHooks& hooks = {});

bool LoadPngAsRgb8(const std::filesystem::path& path, cv::Mat* out, std::string* error = nullptr,
                   const DecodeAdmissionHooks& hooks = {});
bool LoadPngAsBgr8(const std::filesystem::path& path, cv::Mat* out, std::string* error = nullptr,
                   const DecodeAdmissionHooks& hooks = {});
bool WritePngFromRgb8(const std::filesystem::path& target, const cv::Mat& image, std::string* error = nullptr);
bool WritePngFromBgr8(const std::filesystem::path& target, const cv::Mat& image, std::string* error = nullptr);

// The write of a float RGB image as .npy for the batch writer: preamble and
// header as bytes, the pixels shared, not copied.
bool PrepareNpyImageWrite(const std::filesystem::path& target, const cv::Mat& image, CacheImageWrite* out,
                          std::string* error = nullptr);

// A float RGB .npy artifact of at most 4096 x 4096 into `out`.
bool ReadBoundedNpyArtifact(const std::filesystem::path& path, cv::Mat* out, std::string* error = nullptr,
                            const std::function<bool(std::uint64_t)>& admission = {},
                            const std::function<bool(cv::Size)>& extent = {});

// Produces rows [first_row, first_row + row_count) of the artifact as a
// CV_32FC3 band of the artifact's width; false aborts (with its own text).
using LinearArtifactBandProducer = std::function<bool(int first_row, int row_count, cv::Mat* band, std::string* error)>;

// Writes a float RGB .npy of `size` band by band (96 rows) through the atomic
// replacement, after checking the volume's free space. `digest` receives the
// SHA-256 of the published file. A false `commit_check` leaves no file and no
// digest (and no message).
bool WriteLinearArtifactNpy(const std::filesystem::path& target, cv::Size size,
                            const LinearArtifactBandProducer& producer, const std::function<bool()>& commit_check,
                            std::string* digest, std::string* error = nullptr);

}  // namespace vell

#include "cache/roll/analysis_array_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cache/roll/cache_file_writes.h"
#include "cache/roll/cache_use_report.h"
#include "cache/roll/npy_header.h"
#include "cache/roll/roll_cache_layout.h"
#include "cache/roll/roll_cache_reasons.h"
#include "foundation/hashing/key_digest.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCancellableChunk = 262144;

void SetError(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

bool Cancelled(const std::function<bool()>& cancel) { return cancel && cancel(); }

// A descriptor closed with its owner.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly `length` bytes from the current position; false when fewer
// arrive.
bool ReadFully(int fd, void* buffer, std::size_t length) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd, bytes + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string AnalysisNpyFileName(std::string_view key) {
  std::string text = "kestrine.analysis.npy.v2|";
  text.append(key);
  return KeyDigestHex(text) + ".npy";
}

bool IsValidAnalysisFileName(std::string_view name) {
  if (name.empty()) return false;
  const fs::path path{std::string(name)};
  return path.parent_path().empty() && path.filename() == path && path.extension() == ".npy";
}

bool WriteAnalysisNpy(const fs::path& roll_cache, std::string_view name, const cv::Mat& image, std::string* error,
                      const std::function<bool()>& cancel, bool immediate_admission) {
  if (Cancelled(cancel)) return false;
  if (!IsValidAnalysisFileName(name)) {
    SetError(error, roll_reason::kInvalidAnalysisFilename);
    return false;
  }
  if (image.empty() || image.type() != CV_32FC3 || image.dims != 2) {
    SetError(error, roll_reason::kInvalidAnalysisMat);
    return false;
  }
  const std::string header = BuildNpyHeaderText(image.rows, image.cols);
  if (header.size() > kNpyHeaderMaxBytes) {
    SetError(error, roll_reason::kAnalysisNpyHeaderTooLarge);
    return false;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * 12;
  const std::size_t payload = row_bytes * static_cast<std::size_t>(image.rows);
  std::string file;
  file.reserve(kNpyPreambleBytes + header.size() + payload);
  file += BuildNpyPreamble(header.size());
  file += header;
  if (image.isContinuous()) {
    file.append(reinterpret_cast<const char*>(image.data), payload);
  } else {
    for (int row = 0; row < image.rows; ++row) file.append(reinterpret_cast<const char*>(image.ptr(row)), row_bytes);
  }
  return WriteCacheFile(RollCacheAnalysisDir(roll_cache) / std::string(name), file, error, cancel, immediate_admission,
                        false);
}

bool ReadAnalysisNpy(const fs::path& roll_cache, std::string_view name, cv::Mat* out, std::string* error,
                     const std::function<bool()>& cancel) {
  if (Cancelled(cancel)) return false;
  if (out == nullptr) {
    SetError(error, roll_reason::kNullAnalysisOutput);
    return false;
  }
  out->release();
  if (!IsValidAnalysisFileName(name)) {
    SetError(error, roll_reason::kInvalidAnalysisFilename);
    return false;
  }
  const fs::path path = RollCacheAnalysisDir(roll_cache) / std::string(name);
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file.fd < 0) {
    SetError(error, errno == ENOENT ? roll_reason::kAnalysisCacheNotFound : roll_reason::kAnalysisCacheOpenFailed);
    return false;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(error, roll_reason::kAnalysisCacheOpenFailed);
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < kNpyPreambleBytes || size > kAnalysisNpyMaxFileBytes) {
    SetError(error, roll_reason::kAnalysisNpyFileTooLarge);
    return false;
  }
  unsigned char preamble[kNpyPreambleBytes];
  if (!ReadFully(file.fd, preamble, sizeof preamble) ||
      std::string_view(reinterpret_cast<const char*>(preamble), 6) != "\x93NUMPY" || preamble[6] != 1 ||
      preamble[7] != 0) {
    SetError(error, roll_reason::kAnalysisNpyHeaderInvalid);
    return false;
  }
  const std::size_t header_length =
      static_cast<std::size_t>(preamble[8]) | (static_cast<std::size_t>(preamble[9]) << 8);
  if (header_length == 0) {
    SetError(error, roll_reason::kAnalysisNpyHeaderEmpty);
    return false;
  }
  std::string header(header_length, '\0');
  if (!ReadFully(file.fd, header.data(), header_length)) {
    SetError(error, roll_reason::kAnalysisNpyHeaderTruncated);
    return false;
  }
  int rows = 0;
  int cols = 0;
  std::string header_error;
  if (!ParseNpyHeaderText(header, &rows, &cols, &header_error)) {
    if (error != nullptr) *error = header_error;
    return false;
  }
  if (rows > kAnalysisNpyMaxSide || cols > kAnalysisNpyMaxSide) {
    SetError(error, roll_reason::kAnalysisNpyDimensionsExceedLimit);
    return false;
  }
  const std::uint64_t payload = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * 12;
  if (size != kNpyPreambleBytes + header_length + payload) {
    SetError(error, roll_reason::kAnalysisNpyPayloadTooLarge);
    return false;
  }
  cv::Mat image(rows, cols, CV_32FC3);
  auto* target = reinterpret_cast<char*>(image.data);
  if (cancel) {
    std::uint64_t done = 0;
    while (done < payload) {
      if (cancel()) return false;
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCancellableChunk, payload - done));
      if (!ReadFully(file.fd, target + done, piece)) {
        SetError(error, roll_reason::kAnalysisNpyPayloadTruncated);
        return false;
      }
      done += piece;
    }
  } else if (!ReadFully(file.fd, target, static_cast<std::size_t>(payload))) {
    SetError(error, roll_reason::kAnalysisNpyPayloadTruncated);
    return false;
  }
  *out = std::move(image);
  ReportCacheFileUse(path);
  return true;
}

AnalysisCopyResult CopyAnalysisArrays(const fs::path& source_roll_cache, const fs::path& target_roll_cache,
                                      const std::vector<std::string>& keys, const std::function<bool()>& cancel) {
  AnalysisCopyResult result;
  for (const std::string& key : keys) {
    if (Cancelled(cancel)) {
      result.canceled = true;
      return result;
    }
    const std::string name = AnalysisNpyFileName(key);
    cv::Mat image;
    if (ReadAnalysisNpy(target_roll_cache, name, &image)) {
      ++result.reused;
      continue;
    }
    std::string message;
    if (ReadAnalysisNpy(source_roll_cache, name, &image, &message)) {
      if (Cancelled(cancel)) {
        result.canceled = true;
        return result;
      }
      if (WriteAnalysisNpy(target_roll_cache, name, image, nullptr, cancel, true)) {
        ++result.copied;
      } else if (Cancelled(cancel)) {
        result.canceled = true;
        return result;
      } else {
        ++result.writeFailed;
      }
      continue;
    }
    if (Cancelled(cancel)) {
      result.canceled = true;
      return result;
    }
    if (message == roll_reason::kAnalysisCacheNotFound) {
      ++result.missing;
    } else {
      ++result.invalid;
    }
  }
  return result;
}

}  // namespace vell

#include "cache/roll/bounded_image_codecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <vector>

#include "cache/roll/analysis_array_cache.h"
#include "cache/roll/cache_use_report.h"
#include "cache/roll/npy_header.h"
#include "cache/roll/roll_cache_reasons.h"
#include "foundation/files/anchored_file.h"
#include "foundation/files/atomic_file_replacement.h"
#include "platform/volume_statistics.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPngHeaderProbe = 33;

void SetError(std::string* error, std::string_view text) {
  if (error != nullptr) error->assign(text);
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool PreadFully(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

bool LoadPng(const fs::path& path, cv::Mat* out, std::string* error, const DecodeAdmissionHooks& hooks, bool rgb) {
  if (out == nullptr) {
    SetError(error, roll_reason::kNullOutput);
    return false;
  }
  out->release();
  cv::Mat decoded = DecodeBoundedCachePng(path, error, roll_reason::kPNGLoadFailed, hooks);
  if (decoded.empty() || decoded.type() != CV_8UC3) {
    SetError(error, roll_reason::kPNGLoadFailed);
    return false;
  }
  if (rgb) {
    cv::cvtColor(decoded, *out, cv::COLOR_BGR2RGB);
  } else {
    *out = std::move(decoded);
  }
  return true;
}

bool WritePng(const fs::path& target, const cv::Mat& image, std::string* error, bool rgb) {
  if (image.empty() || image.type() != CV_8UC3) {
    SetError(error, rgb ? roll_reason::kInvalidRGB8Mat : roll_reason::kInvalidBGR8Mat);
    return false;
  }
  cv::Mat bgr;
  if (rgb) cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
  std::vector<std::uint8_t> encoded;
  bool ok = false;
  try {
    ok = cv::imencode(".png", rgb ? bgr : image, encoded);
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok) {
    SetError(error, roll_reason::kPNGEncodeFailed);
    return false;
  }
  return WriteCacheFile(target, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()), error);
}

}  // namespace

bool ParsePngHeaderExtent(const std::uint8_t* data, std::size_t length, int* width, int* height) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kIhdr[8] = {0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R'};
  if (data == nullptr || length <= 32) return false;
  for (int i = 0; i < 8; ++i) {
    if (data[i] != kSignature[i] || data[8 + i] != kIhdr[i]) return false;
  }
  const std::uint32_t w = BigEndian32(data + 16);
  const std::uint32_t h = BigEndian32(data + 20);
  if (w == 0 || h == 0 || (w & 0x80000000U) != 0 || (h & 0x80000000U) != 0) return false;
  if (width != nullptr) *width = static_cast<int>(w);
  if (height != nullptr) *height = static_cast<int>(h);
  return true;
}

cv::Mat DecodeBoundedCachePng(const fs::path& path, std::string* error, std::string_view failure_text,
                              const DecodeAdmissionHooks& hooks) {
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) {
    SetError(error, failure_text);
    return {};
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      static_cast<std::uint64_t>(st.st_size) > kCachePngMaxFileBytes) {
    SetError(error, roll_reason::kEncodedCacheImageExceedsSizeLimit);
    return {};
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t probe[kPngHeaderProbe];
  int width = 0;
  int height = 0;
  if (size < kPngHeaderProbe || !PreadFully(file.fd, probe, sizeof probe, 0) ||
      !ParsePngHeaderExtent(probe, sizeof probe, &width, &height) ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kCachePngMaxPixels) {
    SetError(error, roll_reason::kCacheImageDimensionsExceedLimit);
    return {};
  }
  if (hooks.extentCheck && !hooks.extentCheck(cv::Size(width, height))) {
    SetError(error, roll_reason::kPNGExtentDoesNotMatchRequestedArtifact);
    return {};
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (hooks.memoryAdmission && !hooks.memoryAdmission(pixels, size)) {
    SetError(error, roll_reason::kPNGDecodeAdmissionUnavailable);
    return {};
  }
  std::vector<std::uint8_t> encoded(static_cast<std::size_t>(size));
  int again_width = 0;
  int again_height = 0;
  if (!PreadFully(file.fd, encoded.data(), encoded.size(), 0) ||
      !ParsePngHeaderExtent(encoded.data(), encoded.size(), &again_width, &again_height) || again_width != width ||
      again_height != height) {
    SetError(error, failure_text);
    return {};
  }
  cv::Mat image;
  try {
    image = cv::imdecode(encoded, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty() || image.rows != height || image.cols != width) {
    SetError(error, failure_text);
    return {};
  }
  ReportCacheFileUse(path);
  return image;
}

bool LoadPngAsRgb8(const fs::path& path, cv::Mat* out, std::string* error, const DecodeAdmissionHooks& hooks) {
  return LoadPng(path, out, error, hooks, true);
}

bool LoadPngAsBgr8(const fs::path& path, cv::Mat* out, std::string* error, const DecodeAdmissionHooks& hooks) {
  return LoadPng(path, out, error, hooks, false);
}

bool WritePngFromRgb8(const fs::path& target, const cv::Mat& image, std::string* error) {
  return WritePng(target, image, error, true);
}

bool WritePngFromBgr8(const fs::path& target, const cv::Mat& image, std::string* error) {
  return WritePng(target, image, error, false);
}

bool PrepareNpyImageWrite(const fs::path& target, const cv::Mat& image, CacheImageWrite* out, std::string* error) {
  if (image.empty() || image.type() != CV_32FC3 || image.dims != 2) {
    SetError(error, roll_reason::kInvalidAnalysisMat);
    return false;
  }
  const std::string header = BuildNpyHeaderText(image.rows, image.cols);
  if (header.size() > kNpyHeaderMaxBytes) {
    SetError(error, roll_reason::kNpyHeaderTooLarge);
    return false;
  }
  if (out == nullptr) return false;
  out->path = target;
  out->bytes = BuildNpyPreamble(header.size()) + header;
  out->image = image;
  return true;
}

bool ReadBoundedNpyArtifact(const fs::path& path, cv::Mat* out, std::string* error,
                            const std::function<bool(std::uint64_t)>& admission,
                            const std::function<bool(cv::Size)>& extent) {
  if (out == nullptr) {
    SetError(error, roll_reason::kNullOutput);
    return false;
  }
  out->release();
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) {
    SetError(error, roll_reason::kOpenFailed);
    return false;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kNpyPreambleBytes ||
      static_cast<std::uint64_t>(st.st_size) > kAnalysisNpyMaxFileBytes) {
    SetError(error, roll_reason::kNpyFileTooLarge);
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  unsigned char preamble[kNpyPreambleBytes];
  if (!PreadFully(file.fd, preamble, sizeof preamble, 0) ||
      std::string_view(reinterpret_cast<const char*>(preamble), 6) != "\x93NUMPY" || preamble[6] != 1 ||
      preamble[7] != 0) {
    SetError(error, roll_reason::kNpyHeaderInvalid);
    return false;
  }
  const std::size_t header_length =
      static_cast<std::size_t>(preamble[8]) | (static_cast<std::size_t>(preamble[9]) << 8);
  if (header_length == 0) {
    SetError(error, roll_reason::kNpyHeaderEmpty);
    return false;
  }
  std::string header(header_length, '\0');
  if (!PreadFully(file.fd, header.data(), header_length, kNpyPreambleBytes)) {
    SetError(error, roll_reason::kNpyHeaderTruncated);
    return false;
  }
  int rows = 0;
  int cols = 0;
  std::string header_error;
  if (!ParseNpyHeaderText(header, &rows, &cols, &header_error)) {
    SetError(error, header_error);
    return false;
  }
  if (rows > kAnalysisNpyMaxSide || cols > kAnalysisNpyMaxSide) {
    SetError(error, roll_reason::kNpyDimensionsExceedLimit);
    return false;
  }
  const std::uint64_t payload = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * 12;
  if (size != kNpyPreambleBytes + header_length + payload) {
    SetError(error, roll_reason::kNpyPayloadTooLarge);
    return false;
  }
  if (extent && !extent(cv::Size(cols, rows))) {
    SetError(error, roll_reason::kNpyExtentDoesNotMatchRequestedArtifact);
    return false;
  }
  if (admission && !admission(payload)) {
    SetError(error, roll_reason::kNpyPixelAdmissionUnavailable);
    return false;
  }
  cv::Mat image(rows, cols, CV_32FC3);
  if (!PreadFully(file.fd, image.data, static_cast<std::size_t>(payload), kNpyPreambleBytes + header_length)) {
    SetError(error, roll_reason::kNpyPayloadTruncated);
    return false;
  }
  *out = std::move(image);
  ReportCacheFileUse(path);
  return true;
}

bool WriteLinearArtifactNpy(const fs::path& target, cv::Size size, const LinearArtifactBandProducer& producer,
                            const std::function<bool()>& commit_check, std::string* digest, std::string* error) {
  if (size.width < 1 || size.height < 1 || size.width > kLinearArtifactMaxSide ||
      size.height > kLinearArtifactMaxSide || digest == nullptr || !producer) {
    SetError(error, roll_reason::kInvalidLinearArtifactDimensions);
    return false;
  }
  const std::string header = BuildNpyHeaderText(size.height, size.width);
  const std::string preamble = BuildNpyPreamble(header.size());
  const std::uint64_t needed = static_cast<std::uint64_t>(size.height) * static_cast<std::uint64_t>(size.width) * 12 +
                               header.size() + kNpyPreambleBytes;
  platform::VolumeStatistics volume;
  if (platform::QueryVolumeStatistics(target.parent_path(), &volume) && volume.availableBytes < needed) {
    SetError(error, roll_reason::kInsufficientStorageForLinearArtifact);
    return false;
  }
  std::string producer_text;
  bool refused = false;
  const ReplacementWriter fill = [&](ReplacementStream& out, std::string* text) {
    if (!out.Write(preamble.data(), preamble.size()) || !out.Write(header.data(), header.size())) return false;
    const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 12;
    cv::Mat band;
    for (int first = 0; first < size.height; first += kLinearArtifactBandRows) {
      const int count = std::min(kLinearArtifactBandRows, size.height - first);
      band.release();
      if (!producer(first, count, &band, &producer_text)) {
        refused = true;
        return false;
      }
      if (band.dims != 2 || band.rows != count || band.cols != size.width || band.type() != CV_32FC3) {
        *text = roll_reason::kInvalidLinearArtifactBand;
        return false;
      }
      if (band.isContinuous()) {
        if (!out.Write(band.data, row_bytes * static_cast<std::size_t>(count))) return false;
      } else {
        for (int row = 0; row < count; ++row) {
          if (!out.Write(band.ptr(row), row_bytes)) return false;
        }
      }
    }
    if (commit_check && !commit_check()) {
      refused = true;
      return false;
    }
    return true;
  };
  AnchoredFile receipt;
  std::string text;
  const int code = ReplaceFileAtomicallyStreaming(target, fill, {}, &receipt, &text);
  if (code != kReplaced && code != kReplacedBackupLeft) {
    // A refusing producer has written its own message; a refused commit
    // gives none.
    if (refused) {
      if (!producer_text.empty()) SetError(error, producer_text);
    } else {
      SetError(error, text);
    }
    return false;
  }
  *digest = receipt.sha256;
  return true;
}

}  // namespace vell

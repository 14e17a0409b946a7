#include "engine/input/camera/ccm_matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <queue>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/readers/npy_reader.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr char kMagic[6] = {'\x93', 'N', 'U', 'M', 'P', 'Y'};
constexpr char kWrittenHeader[] = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }";

// Sequential reader over either a stream or a memory block.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes; returns how many were read.
  virtual std::size_t Read(void* out, std::size_t count) = 0;
};

class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  std::size_t Read(void* out, std::size_t count) override {
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* bytes, std::size_t length)
      : bytes_(static_cast<const unsigned char*>(bytes)), length_(bytes ? length : 0) {}
  std::size_t Read(void* out, std::size_t count) override {
    const std::size_t n = std::min(count, length_ - offset_);
    if (n > 0) std::memcpy(out, bytes_ + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  const unsigned char* bytes_;
  std::size_t length_;
  std::size_t offset_ = 0;
};

[[noreturn]] void Fail(const char* message, const std::string& name) {
  throw std::runtime_error(std::string(message) + name);
}

CcmMatrix Parse(ByteSource& source, const std::string& name) {
  unsigned char magic[6];
  if (source.Read(magic, 6) != 6 || std::memcmp(magic, kMagic, 6) != 0) {
    Fail("Not a .npy file: ", name);
  }
  unsigned char version[2];
  if (source.Read(version, 2) != 2) Fail("CCM .npy truncated: ", name);
  std::uint64_t headerLength = 0;
  if (version[0] == 1) {
    unsigned char b[2];
    if (source.Read(b, 2) != 2) Fail("CCM .npy truncated: ", name);
    headerLength = static_cast<std::uint64_t>(b[0]) | (static_cast<std::uint64_t>(b[1]) << 8);
  } else {
    unsigned char b[4];
    if (source.Read(b, 4) != 4) Fail("CCM .npy truncated: ", name);
    headerLength = static_cast<std::uint64_t>(b[0]) | (static_cast<std::uint64_t>(b[1]) << 8) |
                   (static_cast<std::uint64_t>(b[2]) << 16) |
                   (static_cast<std::uint64_t>(b[3]) << 24);
  }
  if (headerLength > kCcmMaxHeaderBytes) Fail("CCM .npy header too large: ", name);
  std::string header(static_cast<std::size_t>(headerLength), '\0');
  if (source.Read(header.data(), header.size()) != header.size()) {
    Fail("CCM .npy truncated: ", name);
  }

  bool wide = false;
  if (header.find("<f8") != std::string::npos) {
    wide = true;
  } else if (header.find("<f4") == std::string::npos) {
    Fail("CCM .npy must be <f4 or <f8: ", name);
  }
  if (header.find("(3, 3)") == std::string::npos && header.find("(3,3)") == std::string::npos) {
    Fail("CCM .npy must have shape (3, 3): ", name);
  }
  // A column-major matrix read as row-major would be silently transposed.
  if (IsNpyFortranOrder(header)) Fail("CCM .npy must not be Fortran order: ", name);

  CcmMatrix matrix{};
  if (wide) {
    unsigned char data[72];
    if (source.Read(data, sizeof data) != sizeof data) Fail("CCM .npy truncated: ", name);
    for (int i = 0; i < 9; ++i) {
      std::uint64_t bits = 0;
      for (int b = 7; b >= 0; --b) bits = (bits << 8) | data[i * 8 + b];
      matrix[static_cast<std::size_t>(i)] = static_cast<float>(std::bit_cast<double>(bits));
    }
  } else {
    unsigned char data[36];
    if (source.Read(data, sizeof data) != sizeof data) Fail("CCM .npy truncated: ", name);
    for (int i = 0; i < 9; ++i) {
      std::uint32_t bits = 0;
      for (int b = 3; b >= 0; --b) bits = (bits << 8) | data[i * 4 + b];
      matrix[static_cast<std::size_t>(i)] = std::bit_cast<float>(bits);
    }
  }
  return matrix;
}

void RequireFloatRgb(const DecodedImage& image, const char* message) {
  if (image.image.empty() || image.image.type() != CV_32FC3) throw std::runtime_error(message);
}

template <bool kObserve>
float ApplyRows(cv::Mat& mat, const CcmMatrix& m, bool clamp, CcmObservation* obs) {
  float peak = -std::numeric_limits<float>::infinity();
  const int cols = mat.cols * 3;
  for (int y = 0; y < mat.rows; ++y) {
    float* p = mat.ptr<float>(y);
    for (int x = 0; x < cols; x += 3) {
      const float r = p[x];
      const float g = p[x + 1];
      const float b = p[x + 2];
      if constexpr (kObserve) {
        obs->inputNegativeRed += r < 0.0f;
        obs->inputNegativeGreen += g < 0.0f;
        obs->inputNegativeBlue += b < 0.0f;
      }
      for (int j = 0; j < 3; ++j) {
        float v = m[static_cast<std::size_t>(3 + j)] * g;
        v = std::fma(m[static_cast<std::size_t>(j)], r, v);
        v = std::fma(m[static_cast<std::size_t>(6 + j)], b, v);
        if (clamp && !std::isnan(v)) v = std::min(1.0f, std::max(0.0f, v));
        if constexpr (kObserve) {
          if (!clamp && v < 0.0f) {
            if (j == 0) ++obs->outputNegativeRed;
            else if (j == 1) ++obs->outputNegativeGreen;
            else ++obs->outputNegativeBlue;
          }
        }
        if (v > peak) peak = v;
        p[x + j] = v;
      }
    }
  }
  return peak;
}

}  // namespace

CcmMatrix ReadCcmNpy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("Cannot open CCM: ", path);
  StreamSource source(in);
  return Parse(source, path);
}

CcmMatrix ReadCcmNpyFromMemory(const void* bytes, std::size_t length, const std::string& name) {
  MemorySource source(bytes, length);
  return Parse(source, name);
}

void WriteCcmNpy(const std::string& path, const CcmMatrix& values) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw std::runtime_error("Cannot create CCM directory: " + ec.message());
  }
  std::string header(kWrittenHeader);
  header.append(10, ' ');
  header.push_back('\n');
  if (header.size() > 65535) Fail("CCM .npy header too large: ", path);

  std::string bytes(kMagic, sizeof kMagic);
  bytes.push_back('\x01');
  bytes.push_back('\x00');
  bytes.push_back(static_cast<char>(header.size() & 0xff));
  bytes.push_back(static_cast<char>((header.size() >> 8) & 0xff));
  bytes += header;
  for (float v : values) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
  }

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("Cannot write CCM: ", path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) Fail("Failed writing CCM: ", path);
}

float ApplyCcm(DecodedImage& image, const CcmMatrix& matrix, bool clamp) {
  RequireFloatRgb(image, "ApplyCcm requires HxWx3 float image");
  const float peak = ApplyRows<false>(image.image, matrix, clamp, nullptr);
  image.domain = kDomainWorking;
  return peak;
}

float ApplyCcm(DecodedImage& image, const CcmMatrix& matrix, CcmObservation* observation,
               bool clamp) {
  RequireFloatRgb(image, "ApplyCcm requires HxWx3 float image");
  if (observation == nullptr) throw std::runtime_error("ApplyCcm observation requires diagnostics");
  *observation = CcmObservation{};
  const float peak = ApplyRows<true>(image.image, matrix, clamp, observation);
  image.domain = kDomainWorking;
  return peak;
}

float ApplyGlobalMinFloor(DecodedImage& image, const cv::Rect& region, float floor) {
  RequireFloatRgb(image, "ApplyGlobalMinFloor requires HxWx3 float image");
  if (!(floor > 0.0f) || !std::isfinite(floor)) return 0.0f;
  cv::Mat& mat = image.image;
  const cv::Rect whole(0, 0, mat.cols, mat.rows);
  cv::Rect area = whole;
  if (region.width > 0 && region.height > 0) {
    const cv::Rect clipped = region & whole;
    if (clipped.width > 0 && clipped.height > 0) area = clipped;
  }

  std::uint64_t count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const float* p = mat.ptr<float>(y) + static_cast<std::ptrdiff_t>(area.x) * 3;
    for (int i = 0; i < area.width * 3; ++i) count += std::isfinite(p[i]) ? 1u : 0u;
  }
  if (count == 0) return 0.0f;

  const double position = static_cast<double>(count - 1) * 0.0005;
  const std::uint64_t lower = static_cast<std::uint64_t>(std::floor(position));
  const std::uint64_t upper = std::min<std::uint64_t>(count - 1, lower + 1);
  const std::size_t keep = static_cast<std::size_t>(upper + 1);
  std::priority_queue<float> heap;  // the `keep` smallest values seen so far
  for (int y = area.y; y < area.y + area.height; ++y) {
    const float* p = mat.ptr<float>(y) + static_cast<std::ptrdiff_t>(area.x) * 3;
    for (int i = 0; i < area.width * 3; ++i) {
      const float v = p[i];
      if (!std::isfinite(v)) continue;
      if (heap.size() < keep) {
        heap.push(v);
      } else if (v < heap.top()) {
        heap.pop();
        heap.push(v);
      }
    }
  }
  std::vector<float> smallest;
  smallest.reserve(heap.size());
  while (!heap.empty()) {
    smallest.push_back(heap.top());
    heap.pop();
  }
  std::reverse(smallest.begin(), smallest.end());
  const double fraction = position - static_cast<double>(lower);
  const float quantile = static_cast<float>(
      std::fma(fraction, static_cast<double>(smallest[static_cast<std::size_t>(upper)]),
               static_cast<double>(smallest[static_cast<std::size_t>(lower)]) * (1.0 - fraction)));
  if (!std::isfinite(quantile) || floor <= quantile) return 0.0f;
  const float shift = floor - quantile;
  mat += cv::Scalar(shift, shift, shift);
  return shift;
}

std::string BuildScanShutterTag(const FrameSourceContext& context) {
  if (!context.scanShutterNormalised) return {};
  return "|scan_shutter_v1=" + FormatHex(std::bit_cast<std::uint32_t>(context.scanShutterFactor), 8);
}

}  // namespace vell

// NumPy .npy arrays read as images: whole, by rectangle, or for their size.
// Accepts C-ordered (height, width) or (height, width, 1|3) arrays of
// "|u1", "<u2"/"|u2" or "<f4"/"|f4" elements, format versions 1 and 2.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "engine/input/readers/decoded_image.h"

namespace vell {

struct RawDecodeContext;

struct NpyHeader {
  std::string descr;
  std::vector<std::uint64_t> shape;
  std::uint64_t dataBytes = 0;
  bool valid = false;
  std::uint64_t dataOffset = 0;
};

// Reads the header from the start of `in`; on success `in` is positioned
// at the first data byte.
NpyHeader ParseNpyHeader(std::istream& in);
// Same rules over unbuffered stdio.
NpyHeader ParseNpyHeader(std::FILE* file);

bool IsNpyFortranOrder(const std::string& header);
std::optional<std::string> NpyHeaderStringValue(const std::string& header, const std::string& key);
// Empty for a missing shape; nullopt when a piece is not a number.
std::optional<std::vector<std::uint64_t>> NpyHeaderShape(const std::string& header);

// (width, height), or a zero size.
cv::Size ReadNpyImage(const std::string& path);
// Float pixels, domain 1 for three channels and 0 for one; empty on failure.
DecodedImage DecodeNpyImage(const std::string& path);

// Shared, locked access to the open file of a NumPy regional source.
struct NpyFileHandle {
  explicit NpyFileHandle(std::FILE* f) : file(f) {}
  ~NpyFileHandle();
  NpyFileHandle(const NpyFileHandle&) = delete;
  NpyFileHandle& operator=(const NpyFileHandle&) = delete;
  std::FILE* file = nullptr;
  std::uint64_t lastReadBytes = 0;
  bool failed = false;
};

// The region reader of a NumPy source: (rectangle, output, reason) -> bool.
// Copies share the file and the mutex; the seek and read run under the
// mutex, the conversion outside it.
class NpyRegionReader {
 public:
  NpyRegionReader(std::shared_ptr<NpyFileHandle> file, std::shared_ptr<std::mutex> mutex, std::uint64_t dataOffset,
                  std::int32_t width, std::int32_t height, int depth, std::uint32_t bytesPerPixel,
                  std::shared_ptr<const RawDecodeContext> context);
  bool operator()(const cv::Rect& rect, cv::Mat* out, std::string* reason) const;

 private:
  std::shared_ptr<NpyFileHandle> file_;
  std::shared_ptr<std::mutex> mutex_;
  std::uint64_t dataOffset_;
  std::int32_t width_;
  std::int32_t height_;
  int depth_;
  std::uint32_t bytesPerPixel_;
  std::shared_ptr<const RawDecodeContext> context_;
};

}  // namespace vell

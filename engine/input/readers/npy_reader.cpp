#include "engine/input/readers/npy_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>

#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/regular_decode_context.h"

namespace vell {

namespace {

constexpr std::uint64_t kMaxHeaderLength = 65536;
constexpr std::uint64_t kMaxDimension = 2147483647ull;
// Whole-image reads allocate the array and its float copy; refuse arrays
// whose element data alone exceeds this.
constexpr std::uint64_t kMaxDecodeBytes = 4ull << 30;
// Above this size the file must really hold its data: a sparse file that
// only claims a huge size does not pass.
constexpr std::uint64_t kSparseCheckBytes = 64ull << 20;

struct ByteSource {
  virtual ~ByteSource() = default;
  virtual bool Read(void* out, std::size_t n) = 0;
  virtual bool Tell(std::uint64_t* pos) = 0;
  virtual bool SeekEnd(std::uint64_t* size) = 0;
  virtual bool SeekTo(std::uint64_t pos) = 0;
};

struct StreamSource final : ByteSource {
  explicit StreamSource(std::istream& s) : in(s) {}
  bool Read(void* out, std::size_t n) override {
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
  }
  bool Tell(std::uint64_t* pos) override {
    const auto p = in.tellg();
    if (p < 0) return false;
    *pos = static_cast<std::uint64_t>(p);
    return true;
  }
  bool SeekEnd(std::uint64_t* size) override {
    in.seekg(0, std::ios::end);
    return Tell(size);
  }
  bool SeekTo(std::uint64_t pos) override {
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    return static_cast<bool>(in);
  }
  std::istream& in;
};

struct FileSource final : ByteSource {
  explicit FileSource(std::FILE* f) : file(f) {}
  bool Read(void* out, std::size_t n) override { return file && std::fread(out, 1, n, file) == n; }
  bool Tell(std::uint64_t* pos) override {
    const off_t p = ftello(file);
    if (p < 0) return false;
    *pos = static_cast<std::uint64_t>(p);
    return true;
  }
  bool SeekEnd(std::uint64_t* size) override { return fseeko(file, 0, SEEK_END) == 0 && Tell(size); }
  bool SeekTo(std::uint64_t pos) override {
    return pos <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0;
  }
  std::FILE* file;
};

std::size_t ElementSize(const std::string& descr) {
  if (descr == "<u2" || descr == "|u2") return 2;
  if (descr == "|u1") return 1;
  if (descr == "<f4" || descr == "|f4") return 4;
  return 0;
}

NpyHeader Parse(ByteSource& src) {
  NpyHeader h;
  unsigned char magic[8];
  if (!src.Read(magic, 8)) return h;
  if (std::memcmp(magic, "\x93NUMPY", 6) != 0 || (magic[6] != 1 && magic[6] != 2)) return h;
  std::uint64_t length = 0;
  if (magic[6] == 1) {
    unsigned char b[2];
    if (!src.Read(b, 2)) return h;
    length = b[0] | (static_cast<std::uint64_t>(b[1]) << 8);
  } else {
    unsigned char b[4];
    if (!src.Read(b, 4)) return h;
    length = b[0] | (static_cast<std::uint64_t>(b[1]) << 8) | (static_cast<std::uint64_t>(b[2]) << 16) |
             (static_cast<std::uint64_t>(b[3]) << 24);
  }
  if (length < 1 || length > kMaxHeaderLength) return h;
  std::string text(static_cast<std::size_t>(length), '\0');
  if (!src.Read(text.data(), text.size())) return h;
  if (IsNpyFortranOrder(text)) return h;
  auto descr = NpyHeaderStringValue(text, "descr");
  if (!descr) return h;
  auto shape = NpyHeaderShape(text);
  if (!shape) return h;
  const auto& dims = *shape;
  if (dims.size() != 2 && dims.size() != 3) return h;
  if (dims[0] < 1 || dims[0] > kMaxDimension || dims[1] < 1 || dims[1] > kMaxDimension) return h;
  if (dims.size() == 3 && dims[2] != 1 && dims[2] != 3) return h;
  const std::size_t element = ElementSize(*descr);
  if (element == 0) return h;
  std::uint64_t bytes = element;
  for (std::uint64_t d : dims) {
    if (d != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / d) return h;
    bytes *= d;
  }
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return h;
  std::uint64_t offset = 0, size = 0;
  if (!src.Tell(&offset) || !src.SeekEnd(&size)) return h;
  if (offset > size || size - offset < bytes) return h;
  if (!src.SeekTo(offset)) return h;
  h.descr = *descr;
  h.shape = dims;
  h.dataBytes = bytes;
  h.dataOffset = offset;
  h.valid = true;
  return h;
}

// True when the file's allocated blocks could hold `bytes` of data.
bool FileHoldsData(std::FILE* file, std::uint64_t bytes) {
  if (bytes <= kSparseCheckBytes) return true;
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) return false;
  const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  return allocated >= bytes / 2;
}

void SetReason(std::string* reason, const char* text) {
  if (reason) *reason = text;
}

}  // namespace

bool IsNpyFortranOrder(const std::string& header) {
  const auto key = header.find("'fortran_order'");
  if (key == std::string::npos) return true;
  const auto colon = header.find(':', key);
  if (colon == std::string::npos) return true;
  const auto f = header.find("False", colon + 1);
  const auto t = header.find("True", colon + 1);
  if (t == std::string::npos) return false;
  return f == std::string::npos || f > t;
}

std::optional<std::string> NpyHeaderStringValue(const std::string& header, const std::string& key) {
  const auto k = header.find("'" + key + "'");
  if (k == std::string::npos) return std::nullopt;
  const auto colon = header.find(':', k);
  if (colon == std::string::npos) return std::nullopt;
  const auto open = header.find('\'', colon + 1);
  if (open == std::string::npos) return std::nullopt;
  const auto close = header.find('\'', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return header.substr(open + 1, close - open - 1);
}

std::optional<std::vector<std::uint64_t>> NpyHeaderShape(const std::string& header) {
  std::vector<std::uint64_t> dims;
  const auto k = header.find("'shape'");
  if (k == std::string::npos) return dims;
  const auto open = header.find('(', k);
  if (open == std::string::npos) return dims;
  const auto close = header.find(')', open);
  if (close == std::string::npos) return dims;
  const std::string inner = header.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  while (start <= inner.size()) {
    auto comma = inner.find(',', start);
    if (comma == std::string::npos) comma = inner.size();
    std::string piece = inner.substr(start, comma - start);
    const auto b = piece.find_first_not_of(" \t");
    const auto e = piece.find_last_not_of(" \t");
    piece = b == std::string::npos ? std::string() : piece.substr(b, e - b + 1);
    if (!piece.empty()) {
      std::uint64_t value = 0;
      for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
      }
      dims.push_back(value);
    }
    start = comma + 1;
  }
  return dims;
}

NpyHeader ParseNpyHeader(std::istream& in) {
  StreamSource src(in);
  return Parse(src);
}

NpyHeader ParseNpyHeader(std::FILE* file) {
  if (!file) return {};
  FileSource src(file);
  return Parse(src);
}

cv::Size ReadNpyImage(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const NpyHeader h = ParseNpyHeader(f);
  std::fclose(f);
  if (!h.valid) return {};
  return cv::Size(static_cast<int>(h.shape[1]), static_cast<int>(h.shape[0]));
}

DecodedImage DecodeNpyImage(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const NpyHeader h = ParseNpyHeader(f);
  if (!h.valid || h.dataBytes > kMaxDecodeBytes || !FileHoldsData(f, h.dataBytes)) {
    std::fclose(f);
    return {};
  }
  const int channels = h.shape.size() == 3 ? static_cast<int>(h.shape[2]) : 1;
  int depth = CV_32F;
  if (h.descr == "|u1") depth = CV_8U;
  else if (h.descr.size() >= 2 && h.descr.compare(h.descr.size() - 2, 2, "u2") == 0) depth = CV_16U;
  DecodedImage result;
  try {
    cv::Mat raw(static_cast<int>(h.shape[0]), static_cast<int>(h.shape[1]), CV_MAKETYPE(depth, channels));
    if (std::fread(raw.data, 1, static_cast<std::size_t>(h.dataBytes), f) != h.dataBytes) {
      std::fclose(f);
      return {};
    }
    std::fclose(f);
    f = nullptr;
    if (depth == CV_32F) {
      result.image = raw;
    } else {
      raw.convertTo(result.image, CV_MAKETYPE(CV_32F, channels), depth == CV_8U ? 1.0 / 255.0 : 1.0 / 65535.0);
    }
  } catch (const cv::Exception&) {
    if (f) std::fclose(f);
    return {};
  } catch (const std::bad_alloc&) {
    if (f) std::fclose(f);
    return {};
  }
  result.domain = channels == 3 ? kDomainWorking : kDomainSensor;
  result.sourceKind = 0;
  return result;
}

NpyFileHandle::~NpyFileHandle() {
  if (file) std::fclose(file);
}

NpyRegionReader::NpyRegionReader(std::shared_ptr<NpyFileHandle> file, std::shared_ptr<std::mutex> mutex,
                                 std::uint64_t dataOffset, std::int32_t width, std::int32_t height, int depth,
                                 std::uint32_t bytesPerPixel, std::shared_ptr<const RawDecodeContext> context)
    : file_(std::move(file)),
      mutex_(std::move(mutex)),
      dataOffset_(dataOffset),
      width_(width),
      height_(height),
      depth_(depth),
      bytesPerPixel_(bytesPerPixel),
      context_(std::move(context)) {}

bool NpyRegionReader::operator()(const cv::Rect& rect, cv::Mat* out, std::string* reason) const {
  if (!out || rect.width < 1 || rect.height < 1 || rect.x < 0 || rect.y < 0 ||
      static_cast<std::int64_t>(rect.x) + rect.width > width_ || static_cast<std::int64_t>(rect.y) + rect.height > height_) {
    SetReason(reason, input_reason::kNpyRegionalBoundsInvalid);
    return false;
  }
  cv::Mat band;
  try {
    band.create(rect.height, rect.width, CV_MAKETYPE(depth_, 3));
  } catch (const cv::Exception&) {
    SetReason(reason, input_reason::kAllocationFailed);
    return false;
  }
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(rect.width) * bytesPerPixel_;
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::FILE* f = file_ ? file_->file : nullptr;
    auto readAt = [&](std::uint64_t pixelIndex, void* dst, std::uint64_t bytes) {
      if (!f) return false;
      std::clearerr(f);
      const std::uint64_t offset = dataOffset_ + pixelIndex * bytesPerPixel_;
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
          fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) {
        file_->failed = true;
        return false;
      }
      const std::size_t got = std::fread(dst, 1, static_cast<std::size_t>(bytes), f);
      file_->lastReadBytes = got;
      return got == bytes;
    };
    const std::uint64_t W = static_cast<std::uint64_t>(width_);
    if (rect.width == width_) {
      const std::uint64_t first = static_cast<std::uint64_t>(rect.y) * W + static_cast<std::uint64_t>(rect.x);
      if (!readAt(first, band.data, rowBytes * static_cast<std::uint64_t>(rect.height))) {
        SetReason(reason, input_reason::kNpyRegionalReadFailed);
        return false;
      }
    } else {
      for (int i = 0; i < rect.height; ++i) {
        const std::uint64_t first = static_cast<std::uint64_t>(rect.y + i) * W + static_cast<std::uint64_t>(rect.x);
        if (!readAt(first, band.ptr(i), rowBytes)) {
          SetReason(reason, input_reason::kNpyRegionalReadFailed);
          return false;
        }
      }
    }
  }
  DecodedImage image;
  if (depth_ == CV_32F) {
    image.image = band;
  } else {
    band.convertTo(image.image, CV_32FC3, depth_ == CV_16U ? 1.0 / 65535.0 : 1.0 / 255.0);
  }
  image.domain = kDomainWorking;
  DecodedImage converted = RegularContextApplyInputIcc(std::move(image), context_.get(), reason);
  if (converted.image.empty()) return false;
  *out = converted.image;
  if (reason) reason->clear();
  return true;
}

}  // namespace vell

#include "engine/input/flatfield/flat_field_file.h"

#include <cstring>

#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

constexpr std::uint32_t kMagic = 0x4646544Bu;  // "KTFF" read as a little-endian value
constexpr std::uint32_t kSchemaRgb = 1;
constexpr std::uint32_t kSchemaRgbWithPrimary = 2;
constexpr std::uint32_t kSchemaMono = 3;
constexpr char kKindRgb[] = "camera_linear_rgb_low_frequency_v1";
constexpr char kKindMono[] = "technical_mono_linear_low_frequency_v1";
constexpr char kMono[] = "mono";
constexpr std::size_t kMaxPayloadBytes = kFlatFieldMaxFileBytes - kFlatFieldHeaderBytes;
constexpr std::uint32_t kMaxStringBytes = 1024;
constexpr std::uint32_t kMaxSourceHashes = 32;

bool Fail(std::string* message, const char* text) {
  if (message != nullptr) *message = text;
  return false;
}

class PayloadWriter {
 public:
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void F32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    U32(bits);
  }
  void Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  std::vector<std::uint8_t> bytes;
};

class PayloadReader {
 public:
  PayloadReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Left() const { return size_ - at_; }
  bool U32(std::uint32_t* v) {
    if (Left() < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool U64(std::uint64_t* v) {
    if (Left() < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= static_cast<std::uint64_t>(data_[at_ + i]) << (8 * i);
    at_ += 8;
    return true;
  }
  bool F32(float* v) {
    std::uint32_t bits = 0;
    if (!U32(&bits)) return false;
    std::memcpy(v, &bits, sizeof bits);
    return true;
  }
  bool I32(std::int32_t* v) {
    std::uint32_t bits = 0;
    if (!U32(&bits)) return false;
    *v = static_cast<std::int32_t>(bits);
    return true;
  }
  bool Text(std::string* text) {
    std::uint32_t count = 0;
    if (!U32(&count) || count > kMaxStringBytes || count > Left()) return false;
    text->assign(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool IsLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The metadata block of the payload, up to and including the source hashes.
// Returns the message of the first failure, or nullptr.
const char* ReadMetadata(PayloadReader& in, std::uint32_t schema, FlatFieldCalibration& c) {
  constexpr const char* kInvalid = "flat-field metadata is invalid or truncated";
  std::string kind;
  if (!in.Text(&kind) || kind != (schema == kSchemaMono ? kKindMono : kKindRgb)) return kInvalid;
  if (!in.Text(&c.cameraMake) || !in.Text(&c.cameraModel) || !in.Text(&c.sensorFamily) ||
      !in.Text(&c.rawPipelineFamily)) {
    return kInvalid;
  }
  if ((c.sensorFamily == kMono) != (schema == kSchemaMono)) return kInvalid;
  if (schema != kSchemaRgb && (!in.Text(&c.primaryInputSha256) || !IsLowerHex64(c.primaryInputSha256))) {
    return kInvalid;
  }
  if (in.Left() < 16) return kInvalid;
  in.U32(&c.visibleWidth);
  in.U32(&c.visibleHeight);
  in.I32(&c.activeAreaOriginX);
  in.I32(&c.activeAreaOriginY);
  if (!in.Text(&c.lens)) return kInvalid;
  if (in.Left() < 28) return kInvalid;
  in.F32(&c.focalLength);
  in.F32(&c.aperture);
  in.F32(&c.iso);
  in.F32(&c.exposureTime);
  std::uint64_t timestamp = 0;
  in.U64(&timestamp);
  c.captureTimestamp = static_cast<std::int64_t>(timestamp);
  std::uint32_t hashes = 0;
  in.U32(&hashes);
  if (hashes > kMaxSourceHashes) return kInvalid;
  c.sourceSha256.resize(hashes);
  for (std::string& hash : c.sourceSha256) {
    if (!in.Text(&hash)) return "flat-field source hashes are truncated";
  }
  return nullptr;
}

}  // namespace

bool EncodeFlatFieldFile(const FlatFieldCalibration& c, std::vector<std::uint8_t>* out, std::string* message) {
  if (out == nullptr) return Fail(message, "null serialized output");
  if (!ValidateFlatFieldCalibration(c, message)) return false;
  const bool mono = c.sensorFamily == kMono;
  const std::uint32_t schema =
      mono ? kSchemaMono : (c.primaryInputSha256.empty() ? kSchemaRgb : kSchemaRgbWithPrimary);
  const std::size_t cells = static_cast<std::size_t>(c.gridWidth) * c.gridHeight;
  PayloadWriter w;
  w.bytes.reserve(512 + cells * (mono ? 8 : 16));
  w.Text(mono ? kKindMono : kKindRgb);
  w.Text(c.cameraMake);
  w.Text(c.cameraModel);
  w.Text(c.sensorFamily);
  w.Text(c.rawPipelineFamily);
  if (schema != kSchemaRgb) w.Text(c.primaryInputSha256);
  w.U32(c.visibleWidth);
  w.U32(c.visibleHeight);
  w.U32(static_cast<std::uint32_t>(c.activeAreaOriginX));
  w.U32(static_cast<std::uint32_t>(c.activeAreaOriginY));
  w.Text(c.lens);
  w.F32(c.focalLength);
  w.F32(c.aperture);
  w.F32(c.iso);
  w.F32(c.exposureTime);
  w.U64(static_cast<std::uint64_t>(c.captureTimestamp));
  w.U32(static_cast<std::uint32_t>(c.sourceSha256.size()));
  for (const std::string& hash : c.sourceSha256) w.Text(hash);
  w.U32(c.gridWidth);
  w.U32(c.gridHeight);
  for (std::size_t i = 0; i < cells; ++i) {
    if (mono) {
      w.F32(c.gains[3 * i]);
    } else {
      for (int ch = 0; ch < 3; ++ch) w.F32(c.gains[3 * i + ch]);
    }
  }
  for (float v : c.confidence) w.F32(v);
  if (w.bytes.size() > kMaxPayloadBytes) return Fail(message, "flat-field payload exceeds size limit");

  const Sha256Digest digest = ComputeSha256(w.bytes.data(), w.bytes.size());
  PayloadWriter file;
  file.bytes.reserve(kFlatFieldHeaderBytes + w.bytes.size());
  file.U32(kMagic);
  file.U32(schema);
  file.U64(w.bytes.size());
  file.bytes.insert(file.bytes.end(), digest.begin(), digest.end());
  file.bytes.insert(file.bytes.end(), w.bytes.begin(), w.bytes.end());
  *out = std::move(file.bytes);
  return true;
}

bool DecodeFlatFieldFile(const std::uint8_t* data, std::size_t size, FlatFieldCalibration* out,
                         std::string* message) {
  if (out == nullptr) return Fail(message, "null flat-field output");
  if (size < kFlatFieldHeaderBytes || size > kFlatFieldMaxFileBytes || data == nullptr) {
    return Fail(message, "flat-field file size is invalid");
  }
  PayloadReader header(data, kFlatFieldHeaderBytes);
  std::uint32_t magic = 0;
  std::uint32_t schema = 0;
  std::uint64_t length = 0;
  header.U32(&magic);
  header.U32(&schema);
  header.U64(&length);
  if (magic != kMagic) return Fail(message, "flat-field magic mismatch");
  if (schema != kSchemaRgb && schema != kSchemaRgbWithPrimary && schema != kSchemaMono) {
    return Fail(message, "unsupported flat-field schema");
  }
  const std::size_t payloadSize = size - kFlatFieldHeaderBytes;
  if (length != payloadSize) return Fail(message, "flat-field payload length mismatch");
  const std::uint8_t* payload = data + kFlatFieldHeaderBytes;
  const Sha256Digest digest = ComputeSha256(payload, payloadSize);
  if (std::memcmp(digest.data(), data + 16, digest.size()) != 0) {
    return Fail(message, "flat-field payload hash mismatch");
  }

  FlatFieldCalibration c;
  PayloadReader in(payload, payloadSize);
  if (const char* failure = ReadMetadata(in, schema, c)) return Fail(message, failure);
  if (in.Left() < 8) return Fail(message, "flat-field grid header is invalid");
  in.U32(&c.gridWidth);
  in.U32(&c.gridHeight);
  if (c.gridWidth < 2 || c.gridWidth > 256 || c.gridHeight < 2 || c.gridHeight > 256) {
    return Fail(message, "flat-field grid header is invalid");
  }
  const std::size_t cells = static_cast<std::size_t>(c.gridWidth) * c.gridHeight;
  const bool mono = schema == kSchemaMono;
  if (in.Left() != cells * (mono ? 8 : 16)) return Fail(message, "flat-field grid payload length is invalid");
  c.gains.resize(cells * 3);
  c.confidence.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    float* g = &c.gains[3 * i];
    if (mono) {
      if (!in.F32(&g[0])) return Fail(message, "flat-field gain payload is truncated");
      g[1] = g[2] = g[0];
    } else {
      for (int ch = 0; ch < 3; ++ch) {
        if (!in.F32(&g[ch])) return Fail(message, "flat-field gain payload is truncated");
      }
    }
  }
  for (float& v : c.confidence) {
    if (!in.F32(&v)) return Fail(message, "flat-field confidence payload is truncated");
  }
  if (in.Left() != 0) return Fail(message, "flat-field payload has trailing bytes");
  c.payloadSha256 = Sha256DigestHex(digest);
  if (!ValidateFlatFieldCalibration(c, message)) return false;
  *out = std::move(c);
  return true;
}

}  // namespace vell

#include "project/revision_record.h"

#include <algorithm>
#include <cstring>

#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

constexpr std::size_t kParentHashOffset = 8;
constexpr std::size_t kLengthOffset = 40;
constexpr std::size_t kHashBytes = 32;

std::uint64_t ReadBigEndian64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | at[i];
  return value;
}

Sha256Digest DigestOf(const std::uint8_t* bytes, std::size_t size) {
  Sha256Hasher hasher;
  hasher.Update(bytes, size);
  Sha256Digest digest{};
  hasher.Finish(&digest);
  return digest;
}

}  // namespace

std::string RevisionFileName(std::string_view recordHashHex) {
  if (recordHashHex.empty()) return kRootRevisionFileName;
  std::string name(kRevisionFilePrefix);
  name.append(recordHashHex);
  name.append(kRevisionFileSuffix);
  return name;
}

bool DecodeRevisionRecord(const std::uint8_t* bytes, std::size_t size, ParsedRevisionRecord* out) {
  if (out == nullptr || bytes == nullptr) return false;
  if (size < kRevisionOverheadBytes + 1 || size > kMaxRevisionRecordBytes) return false;
  int format = 0;
  if (std::memcmp(bytes, kRevisionMagicFormat1, kRevisionMagicBytes) == 0) format = 1;
  if (std::memcmp(bytes, kRevisionMagicFormat2, kRevisionMagicBytes) == 0) format = 2;
  if (format == 0) return false;
  const std::uint64_t length = ReadBigEndian64(bytes + kLengthOffset);
  if (length == 0 || length > kMaxRevisionPayloadBytes || length + kRevisionOverheadBytes != size) return false;
  const std::size_t sealed = size - kHashBytes;
  const Sha256Digest digest = DigestOf(bytes, sealed);
  if (std::memcmp(digest.data(), bytes + sealed, kHashBytes) != 0) return false;

  ParsedRevisionRecord parsed;
  const std::uint8_t* parent = bytes + kParentHashOffset;
  if (std::any_of(parent, parent + kHashBytes, [](std::uint8_t b) { return b != 0; })) {
    Sha256Digest parent_digest{};
    std::copy(parent, parent + kHashBytes, parent_digest.begin());
    parsed.parentHash = Sha256DigestHex(parent_digest);
  }
  parsed.payload.assign(bytes + kRevisionHeaderBytes, bytes + sealed);
  parsed.recordHash = Sha256DigestHex(digest);
  parsed.format = format;
  *out = std::move(parsed);
  return true;
}

bool DecodeRevisionRecord(const std::vector<std::uint8_t>& bytes, ParsedRevisionRecord* out) {
  return DecodeRevisionRecord(bytes.data(), bytes.size(), out);
}

bool EncodeRevisionRecord(std::string_view parentHashHex, const std::vector<std::uint8_t>& payload, int format,
                          std::vector<std::uint8_t>* out, std::string* recordHashHex) {
  if (out == nullptr || payload.empty() || payload.size() > kMaxRevisionPayloadBytes) return false;
  if (format != 1 && format != 2) return false;
  Sha256Digest parent{};
  if (!parentHashHex.empty()) {
    if (!Sha256DigestFromHex(parentHashHex, &parent)) return false;
    if (std::all_of(parent.begin(), parent.end(), [](std::uint8_t b) { return b == 0; })) return false;
  }
  std::vector<std::uint8_t> record;
  record.reserve(payload.size() + kRevisionOverheadBytes);
  const char* magic = format == 2 ? kRevisionMagicFormat2 : kRevisionMagicFormat1;
  record.insert(record.end(), magic, magic + kRevisionMagicBytes);
  record.insert(record.end(), parent.begin(), parent.end());
  const std::uint64_t length = payload.size();
  for (int shift = 56; shift >= 0; shift -= 8) record.push_back(static_cast<std::uint8_t>(length >> shift));
  record.insert(record.end(), payload.begin(), payload.end());
  const Sha256Digest digest = DigestOf(record.data(), record.size());
  record.insert(record.end(), digest.begin(), digest.end());
  if (recordHashHex) *recordHashHex = Sha256DigestHex(digest);
  *out = std::move(record);
  return true;
}

}  // namespace vell

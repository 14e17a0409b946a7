// The streaming hasher: the platform digest, or Qt's SHA-256 when that cannot
// be set up.
#include "foundation/hashing/sha256.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vell {

Sha256Hasher::Sha256Hasher() : use_platform_(platform_.ready()) {
  if (!use_platform_) alternative_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
}

Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Hasher::Update(const void* data, std::size_t length) {
  if (finished_) return false;
  if (length == 0) return true;
  if (data == nullptr) {
    input_failed_ = true;
    return false;
  }
  if (use_platform_) {
    if (!platform_.Update(data, length)) input_failed_ = true;
    return !input_failed_;
  }
  // Qt takes signed lengths.
  constexpr std::size_t kMaxPiece = std::size_t(std::numeric_limits<qsizetype>::max());
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const std::size_t piece = std::min(length, kMaxPiece);
    alternative_->addData(QByteArrayView(p, qsizetype(piece)));
    p += piece;
    length -= piece;
  }
  return true;
}

bool Sha256Hasher::Finish(Sha256Digest* out) {
  if (out == nullptr || finished_) return false;
  finished_ = true;
  if (input_failed_) return false;
  if (use_platform_) return platform_.Finish(out);
  const QByteArrayView result = alternative_->resultView();
  if (result.size() != qsizetype(out->size())) return false;
  std::memcpy(out->data(), result.data(), out->size());
  return true;
}

bool Sha256Hasher::FinishHex(std::string* out) {
  if (out == nullptr) return false;
  Sha256Digest digest{};
  if (!Finish(&digest)) return false;
  *out = Sha256DigestHex(digest);
  return true;
}

bool Sha256HexOfBytes(const std::vector<std::uint8_t>& bytes, std::string* out) {
  Sha256Hasher hasher;
  if (!bytes.empty() && !hasher.Update(bytes.data(), bytes.size())) return false;
  return hasher.FinishHex(out);
}

}  // namespace vell

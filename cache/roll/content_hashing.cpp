#include "cache/roll/content_hashing.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include "cache/roll/roll_cache_reasons.h"
#include "foundation/hashing/key_digest.h"
#include "foundation/files/path_utilities.h"
#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

constexpr qint64 kSourceReadBlock = 8388608;  // 8 MiB

void SetError(std::string* error, std::string_view text) {
  if (error != nullptr) error->assign(text);
}

bool Cancelled(const std::function<bool()>& cancel) { return cancel && cancel(); }

}  // namespace

std::string Sha256HexOfString(std::string_view text) { return Sha256Hex(text.data(), text.size()); }

bool HashSourceSha256(const std::filesystem::path& path, std::string* out_hex, std::string* error,
                      const std::function<bool()>& cancel) {
  if (out_hex == nullptr) {
    SetError(error, roll_reason::kNullSHA256Output);
    return false;
  }
  if (Cancelled(cancel)) {
    SetError(error, roll_reason::kCancelled);
    return false;
  }
  QFile file(PathToQString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    SetError(error, file.errorString().toStdString());
    return false;
  }
  Sha256Hasher hasher;
  std::vector<char> buffer(static_cast<std::size_t>(kSourceReadBlock));
  while (!file.atEnd()) {
    if (Cancelled(cancel)) {
      SetError(error, roll_reason::kCancelled);
      return false;
    }
    const qint64 got = file.read(buffer.data(), kSourceReadBlock);
    if (got < 0) {
      SetError(error, roll_reason::kReadSourceForSHA256Failed);
      return false;
    }
    if (got == 0) break;
    if (!hasher.Update(buffer.data(), static_cast<std::size_t>(got))) {
      SetError(error, roll_reason::kSHA256ProviderFailed);
      return false;
    }
  }
  if (Cancelled(cancel)) {
    SetError(error, roll_reason::kCancelled);
    return false;
  }
  std::string hex;
  if (!hasher.FinishHex(&hex)) {
    SetError(error, roll_reason::kSHA256ProviderFailed);
    return false;
  }
  *out_hex = std::move(hex);
  return true;
}

FileStatSignature StatSourceFile(const std::filesystem::path& path) {
  FileStatSignature signature;
  const QFileInfo info(PathToQString(path));
  if (!info.exists() || !info.isFile()) return signature;
  signature.ok = true;
  signature.size = static_cast<std::uint64_t>(info.size());
  signature.mtime = info.lastModified().toSecsSinceEpoch();
  return signature;
}

std::uint64_t ComputeSourcePartialHash(const std::filesystem::path& path, std::uint64_t size_bytes) {
  QFile file(PathToQString(path));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  std::uint64_t hash = kKeyDigestOffsetBasis;
  unsigned char size_le[8];
  for (int i = 0; i < 8; ++i) size_le[i] = static_cast<unsigned char>((size_bytes >> (8 * i)) & 0xFF);
  hash = KeyDigestUpdate(hash, size_le, sizeof size_le);

  std::vector<unsigned char> buffer(kPartialHashWindow);
  // Hashes up to `limit` bytes from the current position.
  auto hash_from_here = [&](std::uint64_t limit) {
    std::uint64_t done = 0;
    while (done < limit) {
      const qint64 want = static_cast<qint64>(std::min<std::uint64_t>(kPartialHashWindow, limit - done));
      const qint64 got = file.read(reinterpret_cast<char*>(buffer.data()), want);
      if (got <= 0) return;
      hash = KeyDigestUpdate(hash, buffer.data(), static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
    }
  };
  if (size_bytes > 3 * kPartialHashWindow) {
    const std::uint64_t offsets[3] = {0, size_bytes / 2 - kPartialHashWindow / 2, size_bytes - kPartialHashWindow};
    for (const std::uint64_t offset : offsets) {
      if (!file.seek(static_cast<qint64>(offset))) continue;
      hash_from_here(kPartialHashWindow);
    }
  } else if (file.seek(0)) {
    hash_from_here(size_bytes);
  }
  return hash;
}

}  // namespace vell

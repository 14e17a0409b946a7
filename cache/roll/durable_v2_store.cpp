#include "cache/roll/durable_v2_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>

#include <chrono>
#include <thread>

#include "cache/roll/bounded_cache_read.h"
#include "cache/roll/cache_use_report.h"
#include "cache/roll/content_hashing.h"
#include "cache/roll/durable_cache_switch.h"
#include "cache/roll/json_finite.h"
#include "cache/roll/roll_cache_layout.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/path_utilities.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kLockPoll = std::chrono::milliseconds(5);
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr int kLockWaitMs = 5000;

void SetText(std::string* out, std::string_view text) {
  if (out != nullptr) out->assign(text);
}

std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string Compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Parses a JSON object; false for a parse error or another top level.
bool ParseObject(std::string_view text, QJsonObject* out) {
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  *out = document.object();
  return true;
}

bool WriteUnderLock(const fs::path& roll_cache, const fs::path& path, const std::string& bytes, std::string* error) {
  std::unique_ptr<DurableV2WriterLock> lock;
  if (!AcquireDurableV2WriterLock(roll_cache, &lock, error)) return false;
  const bool written = WriteCacheFile(path, bytes, error);
  lock.reset();
  return written;
}

}  // namespace

DurableV2WriterLock::DurableV2WriterLock(std::mutex& mutex_in) : mutex(mutex_in) {}

DurableV2WriterLock::~DurableV2WriterLock() {
  lockFile.reset();
  if (owns) mutex.unlock();
}

bool IsValidDurableV2Node(std::string_view node) {
  if (node.empty()) return false;
  for (const char c : node) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

fs::path DurableV2StoreDir(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "v2"; }

fs::path BuildDurableV2RecordPath(const fs::path& roll_cache, std::string_view node, std::string_view semantic_key) {
  if (!IsValidDurableV2Node(node)) return {};
  return DurableV2StoreDir(roll_cache) / std::string(node) / (Sha256HexOfString(semantic_key) + ".json");
}

fs::path BuildDurableV2HintPath(const fs::path& roll_cache, std::string_view node, std::string_view fast_identity) {
  if (!IsValidDurableV2Node(node) || fast_identity.empty()) return {};
  return DurableV2StoreDir(roll_cache) / "hints" / std::string(node) / (Sha256HexOfString(fast_identity) + ".json");
}

bool AcquireDurableV2WriterLock(const fs::path& roll_cache, std::unique_ptr<DurableV2WriterLock>* holder,
                                std::string* error, const CacheWriteCancel& cancel) {
  auto lock = std::make_unique<DurableV2WriterLock>(StoreMutex());
  const fs::path store = DurableV2StoreDir(roll_cache);
  lock->lockFile = std::make_unique<QLockFile>(PathToQString(store / ".writer_gc.lock"));
  if (cancel) {
    while (!lock->mutex.try_lock()) {
      if (cancel()) {
        SetText(error, kCacheWriteCanceled);
        return false;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
    lock->owns = true;
    if (cancel()) {
      SetText(error, kCacheWriteCanceled);
      return false;
    }
  } else {
    lock->mutex.lock();
    lock->owns = true;
  }
  if (EnsureAnchoredDirectory(store, nullptr, nullptr, kCreateDirect) == nullptr) {
    SetText(error, kDurableV2DirectoryFailed);
    return false;
  }
  lock->lockFile->setStaleLockTime(0);
  bool locked = false;
  if (cancel) {
    const Clock::time_point deadline = Clock::now() + kLockWait;
    do {
      if (cancel()) {
        SetText(error, kCacheWriteCanceled);
        return false;
      }
      if (lock->lockFile->tryLock(0)) {
        locked = true;
        break;
      }
      std::this_thread::sleep_for(kLockPoll);
    } while (Clock::now() < deadline);
  } else {
    locked = lock->lockFile->tryLock(kLockWaitMs);
  }
  if (!locked) {
    SetText(error, kDurableV2LockUnavailable);
    return false;
  }
  if (holder != nullptr) *holder = std::move(lock);
  return true;
}

bool BuildDurableV2RecordWrite(const fs::path& roll_cache, std::string_view node, std::string_view semantic_key,
                               std::string_view producer_tag, std::string_view payload_json, CacheImageWrite* out,
                               std::string* error) {
  if (!UseDurableCacheV2()) {
    SetText(error, kDurableV2Disabled);
    return false;
  }
  const fs::path path = BuildDurableV2RecordPath(roll_cache, node, semantic_key);
  if (path.empty() || semantic_key.empty() || producer_tag.empty()) {
    SetText(error, kDurableV2InvalidIdentity);
    return false;
  }
  QJsonObject payload;
  if (!ParseObject(payload_json, &payload) || !IsJsonFinite(payload)) {
    SetText(error, kDurableV2InvalidPayload);
    return false;
  }
  const std::string payload_text = Compact(payload);
  QJsonObject envelope;
  envelope.insert("schema", 1);
  envelope.insert("node", Q(node));
  envelope.insert("semanticKeySha256", Q(Sha256HexOfString(semantic_key)));
  envelope.insert("producerTag", Q(producer_tag));
  envelope.insert("payloadSha256", Q(Sha256HexOfString(payload_text)));
  envelope.insert("payload", payload);
  if (out != nullptr) {
    out->path = path;
    out->bytes = Compact(envelope);
    out->image = cv::Mat();
  }
  return true;
}

bool WriteDurableV2Record(const fs::path& roll_cache, std::string_view node, std::string_view semantic_key,
                          std::string_view producer_tag, std::string_view payload_json, std::string* error) {
  CacheImageWrite write;
  if (!BuildDurableV2RecordWrite(roll_cache, node, semantic_key, producer_tag, payload_json, &write, error)) {
    return false;
  }
  return WriteUnderLock(roll_cache, write.path, write.bytes, error);
}

bool ValidateDurableV2Envelope(std::string_view text, std::string_view node, std::string_view semantic_key,
                               std::string_view producer_tag, std::string* payload_json, std::string* reason) {
  QJsonObject envelope;
  if (!ParseObject(text, &envelope)) {
    SetText(reason, kEnvelopeParseFailed);
    return false;
  }
  const QJsonObject payload = envelope.value("payload").toObject();
  const std::string payload_text = Compact(payload);
  const bool matches =
      envelope.value("schema").toInt(0) == 1 && envelope.value("node").toString() == Q(node) &&
      envelope.value("semanticKeySha256").toString().toStdString() == Sha256HexOfString(semantic_key) &&
      envelope.value("producerTag").toString() == Q(producer_tag) &&
      envelope.value("payloadSha256").toString().toStdString() == Sha256HexOfString(payload_text) &&
      !payload.isEmpty() && IsJsonFinite(payload);
  if (!matches) {
    SetText(reason, kEnvelopeMismatch);
    return false;
  }
  if (payload_json != nullptr) *payload_json = payload_text;
  return true;
}

bool ReadDurableV2Record(const fs::path& roll_cache, std::string_view node, std::string_view semantic_key,
                         std::string_view producer_tag, std::string* payload_json, std::string* reason) {
  if (!UseDurableCacheV2()) {
    SetText(reason, kDurableV2Disabled);
    return false;
  }
  const fs::path path = BuildDurableV2RecordPath(roll_cache, node, semantic_key);
  if (path.empty() || semantic_key.empty() || producer_tag.empty()) {
    SetText(reason, kDurableV2InvalidIdentity);
    return false;
  }
  std::string text;
  switch (ReadBoundedCacheFile(path, kDurableRecordMaxBytes, &text)) {
    case BoundedCacheRead::kRead:
      break;
    case BoundedCacheRead::kTooLarge:
      SetText(reason, kDurableV2RecordTooLarge);
      return false;
    default:
      SetText(reason, kDurableV2Miss);
      return false;
  }
  if (!ValidateDurableV2Envelope(text, node, semantic_key, producer_tag, payload_json, reason)) return false;
  ReportCacheFileUse(path);
  return true;
}

bool WriteDurableV2Hint(const fs::path& roll_cache, std::string_view node, std::string_view fast_identity,
                        std::string* error) {
  if (!UseDurableCacheV2()) {
    SetText(error, kDurableV2Disabled);
    return false;
  }
  const fs::path path = BuildDurableV2HintPath(roll_cache, node, fast_identity);
  if (path.empty()) {
    SetText(error, kDurableV2InvalidHintIdentity);
    return false;
  }
  QJsonObject hint;
  hint.insert("schema", 1);
  hint.insert("node", Q(node));
  hint.insert("fastIdentitySha256", Q(Sha256HexOfString(fast_identity)));
  return WriteUnderLock(roll_cache, path, Compact(hint), error);
}

bool HasDurableV2Hint(const fs::path& roll_cache, std::string_view node, std::string_view fast_identity) {
  if (!UseDurableCacheV2()) return false;
  const fs::path path = BuildDurableV2HintPath(roll_cache, node, fast_identity);
  if (path.empty()) return false;
  std::string text;
  if (ReadBoundedCacheFile(path, kDurableHintMaxBytes, &text) != BoundedCacheRead::kRead) return false;
  QJsonObject hint;
  if (!ParseObject(text, &hint)) return false;
  if (hint.value("schema").toInt(0) != 1 || hint.value("node").toString() != Q(node) ||
      hint.value("fastIdentitySha256").toString().toStdString() != Sha256HexOfString(fast_identity)) {
    return false;
  }
  ReportCacheFileUse(path);
  return true;
}

}  // namespace vell

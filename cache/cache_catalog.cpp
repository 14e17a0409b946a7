#include "cache/cache_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cerrno>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "cache/cache_json_numbers.h"
#include "cache/cache_path_rules.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "foundation/files/atomic_file_replacement.h"
#include "foundation/files/path_utilities.h"

namespace vell {
namespace {

constexpr std::uint64_t kLargestRevision = std::numeric_limits<std::uint64_t>::max();

CacheCatalogResult Outcome(int status, std::string_view reason = {}) {
  CacheCatalogResult result;
  result.status = status;
  result.reason = std::string(reason);
  return result;
}

CacheCatalog FreshCatalog(const CacheCatalogRoot& root) {
  CacheCatalog catalog;
  catalog.rootId = root.rootId;
  return catalog;
}

// Reads at most `max_bytes` of the catalog file into `text`.
CacheCatalogResult ReadCatalogBytes(const std::filesystem::path& path, std::uint64_t max_bytes, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error_number = errno;
    if (error_number == ENOENT) return Outcome(kCatalogMissing);
    return Outcome(kCatalogIoError, std::generic_category().message(error_number));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Outcome(kCatalogIoError, std::generic_category().message(errno));
  if (!S_ISREG(st.st_mode)) return Outcome(kCatalogIoError, std::generic_category().message(EINVAL));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Outcome(kCatalogInvalid, kCatalogReasonSize);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // One byte more than the size shows a file that grew while being read.
  text->resize(size + 1);
  std::size_t have = 0;
  while (have < text->size()) {
    const ssize_t got = ::read(fd, text->data() + have, text->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Outcome(kCatalogIoError, std::generic_category().message(errno));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have != size) return Outcome(kCatalogInvalid, kCatalogReasonSizeChanged);
  text->resize(size);
  return Outcome(kCatalogOk);
}

bool EntryFromJson(const QJsonValue& value, CacheInventoryEntry* entry) {
  if (!value.isObject()) return false;
  const QJsonObject object = value.toObject();
  if (!ReadJsonUnsigned(object.value(QStringLiteral("bytes")), &entry->bytes)) return false;
  const QJsonValue category = object.value(QStringLiteral("category"));
  if (!category.isString()) return false;
  const auto parsed = ParseCacheCategory(category.toString().toStdString());
  if (!parsed) return false;
  entry->category = *parsed;
  if (!ReadJsonSigned(object.value(QStringLiteral("lastAccessUnixMs")), &entry->lastAccessUnixMs)) return false;
  const QJsonValue path = object.value(QStringLiteral("path"));
  if (!path.isString()) return false;
  const QString text = path.toString();
  // A lone surrogate has no UTF-8 form: the path would not name the file.
  if (!QStringView(text).isValidUtf16()) return false;
  entry->path = std::filesystem::path(text.toStdString());
  return true;
}

CacheCatalogResult WriteCacheCatalog(const CacheCatalogRoot& root, CacheCatalog&& catalog) {
  if (!ValidateCacheCatalog(catalog) || catalog.rootId != root.rootId) {
    return Outcome(kCatalogRejected, kCatalogReasonContract);
  }
  const std::string text = SerializeCacheCatalog(catalog);
  if (text.size() > kCacheCatalogMaxBytes) return Outcome(kCatalogRejected, kCatalogReasonSize);
  std::string error;
  const int code = ReplaceFileAtomically(CacheCatalogPath(root.root),
                                         std::vector<std::uint8_t>(text.begin(), text.end()), nullptr, &error);
  if (code != kReplaced && code != kReplacedBackupLeft) return Outcome(kCatalogIoError, error);
  CacheCatalogResult result = Outcome(kCatalogOk);
  result.catalog = std::move(catalog);
  return result;
}

}  // namespace

std::filesystem::path CacheCatalogPath(const std::filesystem::path& root) { return root / kCacheCatalogFileName; }

bool ValidateCacheCatalog(const CacheCatalog& catalog) {
  if (catalog.schemaVersion != 1 || !IsValidCacheRootId(catalog.rootId)) return false;
  if (catalog.entries.size() > static_cast<std::size_t>(kCacheCatalogMaxEntries)) return false;
  std::unordered_set<std::string> seen;
  seen.reserve(catalog.entries.size());
  std::uint64_t sum = 0;
  for (const CacheInventoryEntry& entry : catalog.entries) {
    if (static_cast<int>(entry.category) >= kCacheCategoryCount || entry.lastAccessUnixMs < 0 ||
        entry.Protected() || !IsSafeRelativeCachePath(entry.path)) {
      return false;
    }
    if (!seen.insert(AsciiLower(entry.path.generic_string())).second) return false;
    if (entry.bytes > std::numeric_limits<std::uint64_t>::max() - sum) return false;
    sum += entry.bytes;
  }
  return true;
}

std::string SerializeCacheCatalog(const CacheCatalog& catalog) {
  QJsonArray entries;
  for (const CacheInventoryEntry& entry : catalog.entries) {
    QJsonObject object;
    object.insert(QStringLiteral("bytes"), JsonDecimal(entry.bytes));
    object.insert(QStringLiteral("category"), QString::fromUtf8(CacheCategoryName(entry.category)));
    object.insert(QStringLiteral("lastAccessUnixMs"), JsonDecimal(entry.lastAccessUnixMs));
    object.insert(QStringLiteral("path"), PathToQString(entry.path.generic_string()));
    entries.append(object);
  }
  QJsonObject top;
  top.insert(QStringLiteral("entries"), entries);
  top.insert(QStringLiteral("revision"), JsonDecimal(catalog.revision));
  top.insert(QStringLiteral("rootId"), QString::fromStdString(catalog.rootId));
  top.insert(QStringLiteral("schemaVersion"), 1);
  const QByteArray bytes = QJsonDocument(top).toJson(QJsonDocument::Compact);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

CacheCatalogResult ParseCacheCatalog(std::string_view text, std::string_view expected_root_id,
                                     std::int64_t max_entries) {
  QJsonParseError parse_error{};
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &parse_error);
  if (parse_error.error != QJsonParseError::NoError || !document.isObject()) {
    return Outcome(kCatalogInvalid, kCatalogReasonJson);
  }
  const QJsonObject top = document.object();
  const QJsonValue root_id = top.value(QStringLiteral("rootId"));
  const QJsonValue entries_value = top.value(QStringLiteral("entries"));
  if (top.value(QStringLiteral("schemaVersion")).toInt(-1) != 1 || !root_id.isString() || !entries_value.isArray()) {
    return Outcome(kCatalogInvalid, kCatalogReasonSchema);
  }
  CacheCatalog catalog;
  catalog.rootId = root_id.toString().toStdString();
  if (!ReadJsonUnsigned(top.value(QStringLiteral("revision")), &catalog.revision) ||
      catalog.rootId != expected_root_id) {
    return Outcome(kCatalogInvalid, kCatalogReasonIdentity);
  }
  const QJsonArray entries = entries_value.toArray();
  if (max_entries < 0 || entries.size() > max_entries) return Outcome(kCatalogInvalid, kCatalogReasonEntries);
  catalog.entries.reserve(static_cast<std::size_t>(entries.size()));
  for (const QJsonValue& value : entries) {
    CacheInventoryEntry entry;
    if (!EntryFromJson(value, &entry)) return Outcome(kCatalogInvalid, kCatalogReasonEntry);
    catalog.entries.push_back(std::move(entry));
  }
  if (!ValidateCacheCatalog(catalog)) return Outcome(kCatalogInvalid, kCatalogReasonContract);
  CacheCatalogResult result = Outcome(kCatalogOk);
  result.catalog = std::move(catalog);
  return result;
}

CacheCatalogResult LoadCacheCatalog(const CacheCatalogRoot& root, std::uint64_t max_bytes,
                                    std::int64_t max_entries) {
  try {
    std::string text;
    CacheCatalogResult read = ReadCatalogBytes(CacheCatalogPath(root.root), max_bytes, &text);
    if (read.status != kCatalogOk) return read;
    return ParseCacheCatalog(text, root.rootId, max_entries);
  } catch (const std::bad_alloc&) {
    return Outcome(kCatalogIoError, std::generic_category().message(ENOMEM));
  }
}

CacheCatalogResult MutateCacheCatalog(const CacheCatalogRoot& root,
                                      const std::function<bool(CacheCatalog&)>& mutation, int lock_wait_ms) {
  struct stat st {};
  if (!mutation || root.root.empty() || ::lstat(root.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Outcome(kCatalogRejected, kCatalogReasonRoot);
  }
  CacheRootLock lock(root.root);
  if (!lock.TryLock(lock_wait_ms, false)) return Outcome(kCatalogLockUnavailable);
  CacheCatalogResult loaded = LoadCacheCatalog(root);
  if (loaded.status != kCatalogOk && loaded.status != kCatalogMissing) return loaded;
  CacheCatalog catalog = loaded.status == kCatalogOk ? std::move(loaded.catalog) : FreshCatalog(root);
  try {
    if (!mutation(catalog)) return Outcome(kCatalogRejected, kCatalogReasonMutation);
  } catch (...) {
    return Outcome(kCatalogRejected, kCatalogReasonMutation);
  }
  if (catalog.revision == kLargestRevision) return Outcome(kCatalogRejected, kCatalogReasonMutation);
  ++catalog.revision;
  return WriteCacheCatalog(root, std::move(catalog));
}

CacheCatalogResult CommitCacheCatalog(const CacheCatalogRoot& root, std::vector<CacheInventoryEntry> entries,
                                      const CacheRootLock& lock) {
  if (!lock.IsHeldFor(root.root)) return Outcome(kCatalogLockUnavailable, kCacheReasonRootLockRequired);
  CacheCatalogResult loaded = LoadCacheCatalog(root);
  if (loaded.status == kCatalogIoError) return loaded;
  CacheCatalog catalog = loaded.status == kCatalogOk ? std::move(loaded.catalog) : FreshCatalog(root);
  if (catalog.revision == kLargestRevision) return Outcome(kCatalogRejected, kCatalogReasonRevision);
  ++catalog.revision;
  catalog.entries = std::move(entries);
  return WriteCacheCatalog(root, std::move(catalog));
}

}  // namespace vell

#include "cache/service/cache_settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <set>
#include <string>

#include "cache/cache_root_marker.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsGroup = "cacheStorage/v1/";
constexpr std::uint32_t kSettingsSchema = 1;

QString PathText(const fs::path& path) { return QString::fromStdString(path.string()); }
fs::path TextPath(const QString& text) { return fs::path(text.toStdString()); }

void Sync(QSettings* settings) { settings->sync(); }

}  // namespace

QString CacheSettingsKey(std::string_view key) {
  std::string text(kSettingsGroup);
  text.append(key);
  return QString::fromStdString(text);
}

std::string_view CachePolicyModeName(std::uint32_t mode) {
  if (mode == kCachePolicyCustomLimit) return "custom_limit";
  if (mode == kCachePolicyOff) return "off";
  return "automatic";
}

CacheRootLocation ReadCacheRootLocation(const QSettings& settings, const QString& prefix) {
  CacheRootLocation location;
  location.parent = TextPath(settings.value(prefix + "parent").toString());
  location.effective = TextPath(settings.value(prefix + "effective").toString());
  location.volumeId = settings.value(prefix + "volumeId").toString().toStdString();
  location.volumeRelativePath = TextPath(settings.value(prefix + "volumeRelativePath").toString());
  location.id = settings.value(prefix + "id").toString().toStdString();
  location.isDefault = settings.value(prefix + "default", false).toBool();
  return location;
}

void WriteCacheRootLocation(QSettings& settings, const QString& prefix, const CacheRootLocation& location) {
  settings.setValue(prefix + "parent", PathText(location.parent));
  settings.setValue(prefix + "effective", PathText(location.effective));
  settings.setValue(prefix + "volumeId", QString::fromStdString(location.volumeId));
  settings.setValue(prefix + "volumeRelativePath", PathText(location.volumeRelativePath));
  settings.setValue(prefix + "id", QString::fromStdString(location.id));
  settings.setValue(prefix + "default", location.isDefault);
}

CachePolicy ReadCachePolicy(const QSettings* settings) {
  CachePolicy policy;
  if (settings == nullptr || settings->value(CacheSettingsKey("schema"), 0U).toUInt() != kSettingsSchema) {
    return policy;
  }
  const QString mode = settings->value(CacheSettingsKey("mode"), QStringLiteral("automatic")).toString();
  if (mode == QLatin1String("off")) {
    policy.mode = kCachePolicyOff;
  } else if (mode == QLatin1String("custom_limit")) {
    policy.mode = kCachePolicyCustomLimit;
  }
  policy.customLimitBytes = settings->value(CacheSettingsKey("customLimitBytes"), 0ULL).toULongLong();
  return policy;
}

void WriteCachePolicy(QSettings* settings, const CachePolicy& policy) {
  if (settings == nullptr || policy.schema != kSettingsSchema) return;
  settings->setValue(CacheSettingsKey("schema"), kSettingsSchema);
  const std::string_view mode = CachePolicyModeName(policy.mode);
  settings->setValue(CacheSettingsKey("mode"), QString::fromLatin1(mode.data(), static_cast<qsizetype>(mode.size())));
  settings->setValue(CacheSettingsKey("customLimitBytes"), QVariant::fromValue<quint64>(policy.customLimitBytes));
  Sync(settings);
}

void WriteCacheSnapshot(QSettings* settings, const CacheRootSnapshot& snapshot) {
  if (settings == nullptr) return;
  settings->setValue(CacheSettingsKey("snapshot/root"), PathText(snapshot.location.effective));
  settings->setValue(CacheSettingsKey("snapshot/totalBytes"), QVariant::fromValue<quint64>(snapshot.totalBytes));
  settings->setValue(CacheSettingsKey("snapshot/fileCount"), QVariant::fromValue<quint64>(snapshot.fileCount));
  settings->setValue(CacheSettingsKey("snapshot/complete"), snapshot.complete);
  for (int i = 0; i < kCacheCategoryCount; ++i) {
    settings->setValue(CacheSettingsKey("snapshot/category" + std::to_string(i)),
                       QVariant::fromValue<quint64>(snapshot.categoryBytes[static_cast<std::size_t>(i)]));
  }
  settings->setValue(CacheSettingsKey("snapshot/capacityBytes"), QVariant::fromValue<quint64>(snapshot.capacityBytes));
  settings->setValue(CacheSettingsKey("snapshot/freeBytes"), QVariant::fromValue<quint64>(snapshot.freeBytes));
  Sync(settings);
}

void ReadCacheSnapshotFigures(const QSettings* settings, CacheRootSnapshot* snapshot) {
  if (settings == nullptr) return;
  if (settings->value(CacheSettingsKey("snapshot/root")).toString() != PathText(snapshot->location.effective)) return;
  auto number = [&](std::string_view key) { return settings->value(CacheSettingsKey(key), 0ULL).toULongLong(); };
  snapshot->totalBytes = number("snapshot/totalBytes");
  snapshot->fileCount = number("snapshot/fileCount");
  snapshot->complete = settings->value(CacheSettingsKey("snapshot/complete"), false).toBool();
  for (int i = 0; i < kCacheCategoryCount; ++i) {
    snapshot->categoryBytes[static_cast<std::size_t>(i)] = number("snapshot/category" + std::to_string(i));
  }
  snapshot->capacityBytes = number("snapshot/capacityBytes");
  snapshot->freeBytes = number("snapshot/freeBytes");
}

std::vector<RetiredCacheRoot> ReadRetiredRoots(QSettings* settings) {
  std::vector<RetiredCacheRoot> roots;
  if (settings == nullptr) return roots;
  const int stored = settings->beginReadArray(CacheSettingsKey("retiredRoots"));
  const int count = std::clamp(stored, 0, static_cast<int>(kMaxRetiredCacheRoots));
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    settings->setArrayIndex(i);
    RetiredCacheRoot root;
    root.location = ReadCacheRootLocation(*settings, QString());
    root.bytes = settings->value(QStringLiteral("bytes"), 0ULL).toULongLong();
    const std::string normal = root.location.effective.lexically_normal().string();
    if (!root.location.effective.is_absolute() || normal.empty() || seen.count(normal) != 0 ||
        !IsValidCacheRootId(CacheRootIdOf(root.location))) {
      continue;
    }
    seen.insert(normal);
    roots.push_back(std::move(root));
  }
  settings->endArray();
  return roots;
}

void WriteRetiredRoots(QSettings* settings, const std::vector<RetiredCacheRoot>& roots) {
  if (settings == nullptr) return;
  const std::size_t first = roots.size() > kMaxRetiredCacheRoots ? roots.size() - kMaxRetiredCacheRoots : 0;
  settings->remove(CacheSettingsKey("retiredRoots"));
  settings->beginWriteArray(CacheSettingsKey("retiredRoots"), static_cast<int>(roots.size() - first));
  for (std::size_t i = first; i < roots.size(); ++i) {
    settings->setArrayIndex(static_cast<int>(i - first));
    WriteCacheRootLocation(*settings, QString(), roots[i].location);
    settings->setValue(QStringLiteral("bytes"), QVariant::fromValue<quint64>(roots[i].bytes));
  }
  settings->endArray();
  Sync(settings);
}

PendingCacheMigration ReadStoredPendingMigration(const QSettings* settings) {
  PendingCacheMigration pending;
  if (settings == nullptr || !settings->value(CacheSettingsKey("migration/pending"), false).toBool()) return pending;
  pending.source = ReadCacheRootLocation(*settings, CacheSettingsKey("migration/source/"));
  pending.destination = ReadCacheRootLocation(*settings, CacheSettingsKey("migration/destination/"));
  pending.activateExisting = settings->value(CacheSettingsKey("migration/activateExisting"), false).toBool();
  pending.paused = settings->value(CacheSettingsKey("migration/paused"), false).toBool();
  pending.valid = pending.source.effective.is_absolute() && pending.destination.effective.is_absolute() &&
                  pending.source.effective.lexically_normal() != pending.destination.effective.lexically_normal() &&
                  IsValidCacheRootId(CacheRootIdOf(pending.source)) &&
                  IsValidCacheRootId(CacheRootIdOf(pending.destination));
  return pending;
}

void WritePendingMigration(QSettings* settings, const PendingCacheMigration& migration) {
  if (settings == nullptr || !migration.valid) return;
  WriteCacheRootLocation(*settings, CacheSettingsKey("migration/source/"), migration.source);
  WriteCacheRootLocation(*settings, CacheSettingsKey("migration/destination/"), migration.destination);
  settings->setValue(CacheSettingsKey("migration/activateExisting"), migration.activateExisting);
  settings->setValue(CacheSettingsKey("migration/paused"), migration.paused);
  settings->setValue(CacheSettingsKey("migration/pending"), true);
  Sync(settings);
}

void ClearPendingMigration(QSettings* settings) {
  if (settings == nullptr) return;
  settings->remove(CacheSettingsKey("migration"));
  Sync(settings);
}

fs::path DefaultCacheRootPath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) return {};
  return fs::path(base.toStdString()) / "derived_projects";
}

}  // namespace vell

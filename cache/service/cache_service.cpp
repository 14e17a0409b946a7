#include "cache/service/cache_service.h"

#include <QLockFile>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "cache/cache_path_rules.h"
#include "cache/cache_root_location_rules.h"
#include "cache/cache_root_marker.h"
#include "foundation/files/path_utilities.h"
#include "foundation/memory/saturating_bytes.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSmallestCustomLimitBytes = 1073741824;  // 1 GiB
constexpr std::string_view kMigrationJournalRelativePath = ".kestrine-cache-control/migration-v1.json";

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

void RemoveMigrationJournal(const fs::path& root) {
  if (root.is_absolute()) RemoveControlFile(root, fs::path(kMigrationJournalRelativePath));
}

}  // namespace

CacheService::CacheService(QObject* parent)
    : CacheService(std::make_unique<QSettings>(QStringLiteral("Kestrine"), QStringLiteral("Kestrine Ridadidi")),
                   MakeSystemCacheVolumeProbe(), DefaultCacheRootPath(), parent) {
  const PendingCacheMigration pending = LoadPendingMigration();
  if (pending.valid && !pending.paused) {
    QTimer::singleShot(0, this, [this] { ResumePendingMigrationAsync(); });
  }
}

CacheService::CacheService(std::unique_ptr<QSettings> settings, std::unique_ptr<CacheVolumeProbe> probe,
                           fs::path default_root, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      probe_(std::move(probe)),
      default_root_(std::move(default_root)),
      handle_(std::make_shared<CacheServiceHandle>()),
      claims_(CachePathClaimRegistry::Create()) {
  policy_ = ReadCachePolicy(settings_.get());

  CacheRootLocation location;
  location.effective = default_root_;
  location.isDefault = true;
  if (settings_ != nullptr && settings_->value(CacheSettingsKey("schema"), 0U).toUInt() == 1 &&
      settings_->value(CacheSettingsKey("root/custom"), false).toBool()) {
    location = ReadCacheRootLocation(*settings_, CacheSettingsKey("root/"));
    location.isDefault = false;
    if (!IsValidCustomCacheRootLocation(location, {1, location.id})) location.effective.clear();
  }
  snapshot_.location = location;
  ReadCacheSnapshotFigures(settings_.get(), &snapshot_);
  snapshot_.health = CacheHealth::kScanning;

  for (RetiredCacheRoot& root : ReadRetiredRoots(settings_.get())) {
    if (IsValidCacheRootLocation(root.location, default_root_) &&
        !SamePathIgnoringCase(root.location.effective, location.effective)) {
      retired_roots_.push_back(std::move(root));
    }
  }

  const PendingCacheMigration pending = LoadPendingMigration();
  if (pending.valid &&
      pending.destination.effective.lexically_normal() == location.effective.lexically_normal()) {
    bool listed = false;
    for (const RetiredCacheRoot& root : retired_roots_) {
      listed = listed ||
               root.location.effective.lexically_normal() == pending.source.effective.lexically_normal();
    }
    if (!listed) retired_roots_.push_back({pending.source, 0});
    if (retired_roots_.size() > kMaxRetiredCacheRoots) {
      retired_roots_.erase(retired_roots_.begin(),
                           retired_roots_.end() - static_cast<std::ptrdiff_t>(kMaxRetiredCacheRoots));
    }
    WriteRetiredRoots(settings_.get(), retired_roots_);
    ClearPendingMigration(settings_.get());
    RemoveMigrationJournal(location.effective);
  } else if (!pending.valid) {
    RemoveMigrationJournal(location.effective);
  }

  {
    std::lock_guard lock(handle_->mutex);
    handle_->service = this;
  }
  if (!location.effective.empty()) catalog_root_ = CacheCatalogRoot{location.effective, CacheRootIdOf(location)};
}

CacheService::~CacheService() {
  std::lock_guard lock(handle_->mutex);
  handle_->service = nullptr;
}

PendingCacheMigration CacheService::LoadPendingMigration() const {
  PendingCacheMigration pending = ReadStoredPendingMigration(settings_.get());
  if (!pending.valid) return {};
  const fs::path& source = pending.source.effective;
  const fs::path& destination = pending.destination.effective;
  if (!IsValidCacheRootLocation(pending.source, default_root_) ||
      !IsValidCacheRootLocation(pending.destination, default_root_) || SamePathIgnoringCase(source, destination) ||
      IsStrictlyInside(source, destination) || IsStrictlyInside(destination, source)) {
    return {};
  }
  return pending;
}

// Root queries.

bool CacheService::HasUsableRoot() const {
  std::lock_guard lock(mutex_);
  if (policy_.mode == kCachePolicyOff) return false;
  if (policy_.mode == kCachePolicyCustomLimit && policy_.customLimitBytes == 0) return false;
  return !snapshot_.location.effective.empty();
}

fs::path CacheService::GetUsableRootPath(const CacheService* service) {
  if (service == nullptr) return DefaultCacheRootPath();
  if (!service->HasUsableRoot()) return {};
  return service->GetEffectiveRootPath();
}

fs::path CacheService::GetEffectiveRootPath() const {
  std::lock_guard lock(mutex_);
  return snapshot_.location.effective;
}

CacheAdmissionEvaluation CacheService::CurrentWriteBudget(const CacheAdmissionRequest& request) const {
  std::lock_guard lock(mutex_);
  return EvaluateCacheAdmission(policy_, snapshot_, request);
}

CacheRootLocation CacheService::RootLocation() const {
  std::lock_guard lock(mutex_);
  return snapshot_.location;
}

CachePolicy CacheService::Policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

CacheRootSnapshot CacheService::Snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::vector<RetiredCacheRoot> CacheService::RetiredRoots() const {
  std::lock_guard lock(mutex_);
  return retired_roots_;
}

std::uint64_t CacheService::AdmissionsInProgress() const {
  std::lock_guard lock(mutex_);
  return admissions_in_progress_;
}

std::uint64_t CacheService::OutstandingWork() const {
  std::lock_guard lock(mutex_);
  return outstanding_work_;
}

CacheRootState CacheService::RootState() const {
  std::lock_guard lock(mutex_);
  const bool disabled = policy_.mode == kCachePolicyOff ||
                        (policy_.mode == kCachePolicyCustomLimit && policy_.customLimitBytes == 0);
  return {!disabled && !snapshot_.location.effective.empty(), root_generation_};
}

void CacheService::InstallRootLocation(const CacheRootLocation& location) {
  {
    std::lock_guard lock(mutex_);
    CacheRootSnapshot snapshot;
    snapshot.location = location;
    snapshot.health = CacheHealth::kScanning;
    snapshot_ = std::move(snapshot);
    reclaimable_bytes_ = 0;
    if (location.effective.empty()) {
      catalog_root_.reset();
    } else {
      catalog_root_ = CacheCatalogRoot{location.effective, CacheRootIdOf(location)};
    }
    pending_uses_.clear();
    last_path_use_flush_ns_ = 0;
    ++root_generation_;
  }
  QueueSignals(kQueueSnapshot);
}

bool CacheService::BeginOperation(std::string_view name, bool needs_idle_writers) {
  {
    std::lock_guard lock(mutex_);
    if (operation_busy_) return false;
    if (needs_idle_writers && (admissions_in_progress_ != 0 || outstanding_work_ != 0)) return false;
    operation_busy_ = true;
    operation_.assign(name);
    last_result_.clear();
    operation_done_bytes_ = 0;
    operation_total_bytes_ = 0;
  }
  emit operationChanged();
  return true;
}

void CacheService::FinishOperation(std::string_view result) {
  {
    std::lock_guard lock(mutex_);
    operation_busy_ = false;
    pass_interruptible_ = false;
    last_result_.assign(result);
  }
  emit operationChanged();
}

// Signals queued to the service's thread.

void CacheService::QueueSignals(unsigned which) {
  bool post = false;
  {
    std::lock_guard lock(signal_mutex_);
    post = queued_signals_ == 0;
    queued_signals_ |= which;
  }
  if (post) QMetaObject::invokeMethod(this, "EmitQueuedSignals", Qt::QueuedConnection);
}

void CacheService::EmitQueuedSignals() {
  unsigned which = 0;
  {
    std::lock_guard lock(signal_mutex_);
    std::swap(which, queued_signals_);
  }
  if ((which & kQueueSnapshot) != 0) emit snapshotChanged();
  if ((which & kQueueDiagnostics) != 0) emit diagnosticsChanged();
}

void CacheService::RequestBackgroundRescan() {
  // The refresh scan that rebuilds the catalog from the disk is not part of
  // this service yet; until it is, waiting admissions repair the root.
}

void CacheService::RefreshAsync() { RequestBackgroundRescan(); }

// Policy commands.

void CacheService::ApplyPolicyChange(const std::function<bool(CachePolicy&)>& change) {
  {
    std::lock_guard lock(mutex_);
    if (operation_busy_ || admissions_in_progress_ != 0 || outstanding_work_ != 0) return;
    CachePolicy policy = policy_;
    if (!change(policy)) return;
    policy_ = policy;
    ++root_generation_;
    WriteCachePolicy(settings_.get(), policy_);
  }
  emit policyChanged();
  emit snapshotChanged();
}

void CacheService::SetPolicyMode(const QString& mode) {
  const QByteArray text = mode.toUtf8();
  std::uint32_t value = 0;
  if (text == "automatic") {
    value = kCachePolicyAutomatic;
  } else if (text == "custom_limit") {
    value = kCachePolicyCustomLimit;
  } else if (text == "off") {
    value = kCachePolicyOff;
  } else {
    return;
  }
  ApplyPolicyChange([&](CachePolicy& policy) {
    if (policy.mode == value) return false;
    policy.mode = value;
    if (value == kCachePolicyCustomLimit && policy.customLimitBytes == 0) {
      // Called under the service mutex: snapshot_ is stable here.
      const CachePolicyLimits automatic =
          ComputeCachePolicyLimits({1, kCachePolicyAutomatic, 0}, snapshot_.capacityBytes);
      policy.customLimitBytes = std::max(automatic.configuredLimitBytes, kSmallestCustomLimitBytes);
    }
    return true;
  });
}

void CacheService::SetCustomLimitBytes(quint64 bytes) {
  if (bytes < kSmallestCustomLimitBytes) return;
  ApplyPolicyChange([&](CachePolicy& policy) {
    if (policy.customLimitBytes == bytes) return false;
    policy.customLimitBytes = bytes;
    return true;
  });
}

void CacheService::CancelOperation() {
  PendingCacheMigration pending = LoadPendingMigration();
  if (pending.valid) {
    pending.paused = true;
    WritePendingMigration(settings_.get(), pending);
    emit migrationStateChanged();
  }
  // No maintenance operation of this service runs on a worker yet.
}

void CacheService::ResumePendingMigrationAsync() {
  const PendingCacheMigration pending = LoadPendingMigration();
  if (!pending.valid) return;
  const CacheRootLocation current = RootLocation();
  const fs::path current_root = current.effective.lexically_normal();
  if (current_root == pending.destination.effective.lexically_normal()) {
    std::vector<RetiredCacheRoot> roots;
    {
      std::lock_guard lock(mutex_);
      bool listed = false;
      for (const RetiredCacheRoot& root : retired_roots_) {
        listed = listed ||
                 root.location.effective.lexically_normal() == pending.source.effective.lexically_normal();
      }
      if (!listed) retired_roots_.push_back({pending.source, 0});
      if (retired_roots_.size() > kMaxRetiredCacheRoots) {
        retired_roots_.erase(retired_roots_.begin(),
                             retired_roots_.end() - static_cast<std::ptrdiff_t>(kMaxRetiredCacheRoots));
      }
      roots = retired_roots_;
    }
    WriteRetiredRoots(settings_.get(), roots);
    ClearPendingMigration(settings_.get());
    emit retiredRootsChanged();
    emit migrationStateChanged();
    return;
  }
  if (current_root != pending.source.effective.lexically_normal()) {
    {
      std::lock_guard lock(mutex_);
      last_result_ = "migration_source_changed";
    }
    emit operationChanged();
  }
  // Starting the copy or the switch from the source belongs to the migration
  // operations, which are not part of this service yet.
}

// Properties.

QString CacheService::effectiveRoot() const { return PathToQString(GetEffectiveRootPath()); }
quint64 CacheService::totalBytes() const { return Snapshot().totalBytes; }
quint64 CacheService::previewBytes() const { return Snapshot().categoryBytes[1]; }
quint64 CacheService::analysisBytes() const { return Snapshot().categoryBytes[2]; }
quint64 CacheService::thumbnailBytes() const { return Snapshot().categoryBytes[3]; }
quint64 CacheService::durableBytes() const { return Snapshot().categoryBytes[4]; }
quint64 CacheService::temporaryBytes() const { return Snapshot().categoryBytes[0]; }
quint64 CacheService::otherBytes() const { return Snapshot().categoryBytes[5]; }
quint64 CacheService::freeBytes() const { return Snapshot().freeBytes; }
quint64 CacheService::volumeCapacityBytes() const { return Snapshot().capacityBytes; }

quint64 CacheService::configuredLimitBytes() const {
  std::lock_guard lock(mutex_);
  return ComputeCachePolicyLimits(policy_, snapshot_.capacityBytes).configuredLimitBytes;
}
quint64 CacheService::effectiveLimitBytes() const {
  std::lock_guard lock(mutex_);
  return ComputeCachePolicyLimits(policy_, snapshot_.capacityBytes).effectiveLimitBytes;
}
quint64 CacheService::cleanupTargetBytes() const {
  std::lock_guard lock(mutex_);
  return ComputeCachePolicyLimits(policy_, snapshot_.capacityBytes).cleanupTargetBytes;
}
quint64 CacheService::reserveBytes() const {
  std::lock_guard lock(mutex_);
  return ComputeCachePolicyLimits(policy_, snapshot_.capacityBytes).reserveBytes;
}

QString CacheService::health() const { return Latin1(CacheHealthName(Snapshot().health)); }
bool CacheService::scanning() const { return Snapshot().health == CacheHealth::kScanning; }
QString CacheService::policyMode() const { return Latin1(CachePolicyModeName(Policy().mode)); }
quint64 CacheService::customLimitBytes() const { return Policy().customLimitBytes; }

quint64 CacheService::reclaimableBytes() const {
  std::lock_guard lock(mutex_);
  return reclaimable_bytes_;
}
bool CacheService::operationBusy() const {
  std::lock_guard lock(mutex_);
  return operation_busy_;
}
QString CacheService::operation() const {
  std::lock_guard lock(mutex_);
  return Utf8(operation_);
}
QString CacheService::lastResult() const {
  std::lock_guard lock(mutex_);
  return Utf8(last_result_);
}
quint64 CacheService::reclaimedBytes() const {
  std::lock_guard lock(mutex_);
  return reclaimed_bytes_;
}
quint64 CacheService::automaticReclaimedBytes() const {
  std::lock_guard lock(mutex_);
  return automatic_reclaimed_bytes_;
}
quint64 CacheService::deniedWriteCount() const {
  std::lock_guard lock(mutex_);
  return denied_write_count_;
}
QString CacheService::lastWriteStatus() const {
  std::lock_guard lock(mutex_);
  return Utf8(last_write_status_);
}
quint64 CacheService::operationDoneBytes() const {
  std::lock_guard lock(mutex_);
  return operation_done_bytes_;
}
quint64 CacheService::operationTotalBytes() const {
  std::lock_guard lock(mutex_);
  return operation_total_bytes_;
}

int CacheService::retiredRootCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(retired_roots_.size());
}

quint64 CacheService::retiredRootBytes() const {
  std::lock_guard lock(mutex_);
  std::uint64_t sum = 0;
  for (const RetiredCacheRoot& root : retired_roots_) sum = SatAdd(sum, root.bytes);
  return sum;
}

QString CacheService::retiredRootSummary() const {
  std::lock_guard lock(mutex_);
  if (retired_roots_.empty()) return {};
  if (retired_roots_.size() == 1) return PathToQString(retired_roots_.front().location.effective);
  return QStringLiteral("%1 locations").arg(retired_roots_.size());
}

bool CacheService::customLocation() const { return !RootLocation().isDefault; }
bool CacheService::migrationPending() const { return LoadPendingMigration().valid; }
bool CacheService::migrationPaused() const {
  const PendingCacheMigration pending = LoadPendingMigration();
  return pending.valid && pending.paused;
}
QString CacheService::migrationDestination() const {
  const PendingCacheMigration pending = LoadPendingMigration();
  return pending.valid ? PathToQString(pending.destination.effective) : QString();
}

}  // namespace vell

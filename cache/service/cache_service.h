// The one process-wide owner of the managed cache folder: which directory is
// the cache root, the size policy and the figures derived from it, the last
// known usage and health, retired roots and a pending migration, leases on
// roll cache folders, reclaim, and the write coordinator through which every
// cache writer goes.
//
// Lock order: the lifetime handle's mutex (scratch reclaim, ticket ends),
// then a root lock, then the service mutex. The service mutex is held only
// for short copies and counter updates, never while waiting for a root lock
// or touching the disk; signals are queued to the service's thread.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_entry_removal.h"
#include "cache/cache_inventory_entry.h"
#include "cache/cache_path_claims.h"
#include "cache/cache_root_snapshot.h"
#include "cache/cache_size_policy.h"
#include "cache/cache_volume_probe.h"
#include "cache/service/cache_lease.h"
#include "cache/service/cache_settings.h"
#include "cache/service/cache_write_coordinator.h"

class QLockFile;
class QSettings;

namespace vell {

class CacheRootLock;
class CacheService;
struct CacheAdmission;

// Shared by the service and by everything that may call back into it later
// (tickets, the scratch reclaim callback): null once the service is gone.
struct CacheServiceHandle {
  std::mutex mutex;
  CacheService* service = nullptr;
};

// Frees space on the cache volume for another component's scratch work
// (trigger "required_scratch"). Copies share the handle; a call after the
// service is gone does nothing.
class ScratchReclaimCallback {
 public:
  explicit ScratchReclaimCallback(std::shared_ptr<CacheServiceHandle> handle) : handle_(std::move(handle)) {}
  void operator()(const std::filesystem::path& scratch_path, std::uint64_t requested_bytes,
                  const CacheCancelCheck& cancel = {}) const;

 private:
  std::shared_ptr<CacheServiceHandle> handle_;
};

// Event category and texts of the write coordinator.
inline constexpr std::string_view kCacheStorageEventCategory = "cache.storage";

class CacheService : public QObject, public appcore::ICacheWriteCoordinator {
  Q_OBJECT
  Q_PROPERTY(QString effectiveRoot READ effectiveRoot NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 totalBytes READ totalBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 previewBytes READ previewBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 analysisBytes READ analysisBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 thumbnailBytes READ thumbnailBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 durableBytes READ durableBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 temporaryBytes READ temporaryBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 otherBytes READ otherBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 freeBytes READ freeBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 volumeCapacityBytes READ volumeCapacityBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 configuredLimitBytes READ configuredLimitBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 effectiveLimitBytes READ effectiveLimitBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 cleanupTargetBytes READ cleanupTargetBytes NOTIFY snapshotChanged)
  Q_PROPERTY(quint64 reserveBytes READ reserveBytes NOTIFY snapshotChanged)
  Q_PROPERTY(QString health READ health NOTIFY snapshotChanged)
  Q_PROPERTY(bool scanning READ scanning NOTIFY snapshotChanged)
  Q_PROPERTY(QString policyMode READ policyMode NOTIFY policyChanged)
  Q_PROPERTY(quint64 customLimitBytes READ customLimitBytes NOTIFY policyChanged)
  Q_PROPERTY(quint64 reclaimableBytes READ reclaimableBytes NOTIFY snapshotChanged)
  Q_PROPERTY(bool operationBusy READ operationBusy NOTIFY operationChanged)
  Q_PROPERTY(QString operation READ operation NOTIFY operationChanged)
  Q_PROPERTY(QString lastResult READ lastResult NOTIFY operationChanged)
  Q_PROPERTY(quint64 reclaimedBytes READ reclaimedBytes NOTIFY operationChanged)
  Q_PROPERTY(quint64 automaticReclaimedBytes READ automaticReclaimedBytes NOTIFY diagnosticsChanged)
  Q_PROPERTY(quint64 deniedWriteCount READ deniedWriteCount NOTIFY diagnosticsChanged)
  Q_PROPERTY(QString lastWriteStatus READ lastWriteStatus NOTIFY diagnosticsChanged)
  Q_PROPERTY(quint64 operationDoneBytes READ operationDoneBytes NOTIFY operationChanged)
  Q_PROPERTY(quint64 operationTotalBytes READ operationTotalBytes NOTIFY operationChanged)
  Q_PROPERTY(int retiredRootCount READ retiredRootCount NOTIFY retiredRootsChanged)
  Q_PROPERTY(quint64 retiredRootBytes READ retiredRootBytes NOTIFY retiredRootsChanged)
  Q_PROPERTY(QString retiredRootSummary READ retiredRootSummary NOTIFY retiredRootsChanged)
  Q_PROPERTY(bool customLocation READ customLocation NOTIFY snapshotChanged)
  Q_PROPERTY(bool migrationPending READ migrationPending NOTIFY migrationStateChanged)
  Q_PROPERTY(bool migrationPaused READ migrationPaused NOTIFY migrationStateChanged)
  Q_PROPERTY(QString migrationDestination READ migrationDestination NOTIFY migrationStateChanged)

 public:
  // Production: the native settings of "Kestrine"/"Kestrine Ridadidi", the
  // system volume probe and DefaultCacheRootPath(); queues the resumption of
  // a pending, unpaused migration.
  explicit CacheService(QObject* parent = nullptr);
  // Takes ownership of both (the settings may be null: nothing is then read
  // or stored). Never throws for bad stored data.
  CacheService(std::unique_ptr<QSettings> settings, std::unique_ptr<CacheVolumeProbe> probe,
               std::filesystem::path default_root, QObject* parent = nullptr);
  ~CacheService() override;

  CacheService(const CacheService&) = delete;
  CacheService& operator=(const CacheService&) = delete;

  // Root queries (any thread).
  bool HasUsableRoot() const;
  // DefaultCacheRootPath() without a service; the effective root when it is
  // usable, else empty.
  static std::filesystem::path GetUsableRootPath(const CacheService* service);
  std::filesystem::path GetEffectiveRootPath() const;
  CacheAdmissionEvaluation CurrentWriteBudget(const CacheAdmissionRequest& request) const;
  CacheRootLocation RootLocation() const;
  CachePolicy Policy() const;
  CacheRootSnapshot Snapshot() const;
  std::vector<RetiredCacheRoot> RetiredRoots() const;
  const std::filesystem::path& defaultRoot() const { return default_root_; }
  const std::shared_ptr<CachePathClaimRegistry>& claimRegistry() const { return claims_; }
  // Admissions in progress, and open tickets, film tickets and scratch
  // reclaims. Policy changes, the purge and migration starts wait for both
  // to be 0.
  std::uint64_t AdmissionsInProgress() const;
  std::uint64_t OutstandingWork() const;

  // The operation slot that maintenance passes (scan, clear, migration)
  // run in: refused while one runs, and, with `needs_idle_writers`, while an
  // admission or outstanding work exists. While it is held, writes, leases,
  // policy changes and use notes are refused.
  bool BeginOperation(std::string_view name, bool needs_idle_writers);
  void FinishOperation(std::string_view result);

  // Makes `location` the active root (the step the migration and restore
  // operations end with): new catalog binding, noted uses dropped, root
  // generation advanced, snapshotChanged queued.
  void InstallRootLocation(const CacheRootLocation& location);

  // Leases of roll cache folders (relative to the root). `busy` tells a
  // temporary refusal (maintenance asked to stop, root lock taken).
  std::optional<CacheLease> AcquireLease(const std::filesystem::path& relative_path, bool* busy = nullptr);
  // Moves a valid lease of this service for the current root into the
  // active project slot and returns what it held. A lease that is invalid,
  // foreign or for a root that was switched meanwhile is refused (nothing)
  // and released.
  std::optional<ActiveProjectLeaseHold> InstallActiveProjectLease(CacheLease lease);
  ActiveProjectLeaseHold TakeActiveProjectLease();

  // Cuts the catalogued cache back under the held root lock: with
  // `requested_bytes` 0 to the policy's limits ("project_activation"),
  // otherwise until that much is free on the volume ("required_scratch").
  void Reclaim(const CacheRootLocation& location, const CachePolicy& policy, const CacheRootLock& lock,
               std::uint64_t requested_bytes, const CacheCancelCheck& cancel = {});
  ScratchReclaimCallback MakeScratchReclaimCallback() const { return ScratchReclaimCallback(handle_); }
  // Empties the active project's roll cache folder `folder` (root joined
  // with the slot's folder). `caller_lease` does not count as a foreign
  // holder. True when nothing of the folder is left catalogued on disk.
  bool PurgeActiveProjectCache(const std::filesystem::path& folder, const CacheLease* caller_lease = nullptr);

  // Sets the protection flags of claimed entries and of entries inside a
  // roll cache folder with a live lease file; an unexpected layout of the
  // leases folder protects every entry.
  std::vector<CacheInventoryEntry> MarkProtectedEntries(std::vector<CacheInventoryEntry> entries) const;

  // appcore::ICacheWriteCoordinator
  std::unique_ptr<CacheWriteTicket> AdmitWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                               std::string* error) override;
  std::unique_ptr<CacheWriteTicket> TryAdmitWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                                  std::string* error) override;
  bool SupportsBatchAdmission() const override { return true; }
  std::unique_ptr<CacheWriteTicket> AdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                    std::string* error) override;
  std::unique_ptr<CacheWriteTicket> TryAdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                       std::string* error) override;
  std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                                          std::string* error) override;
  std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                               std::string* error) override;
  std::unique_ptr<ProjectFilmWriteTicket> AdmitProjectFilmWrite(const std::filesystem::path& bundle,
                                                                std::uint64_t bytes, std::string* error) override;
  void NoteCachePathUse(const std::filesystem::path& path) override;
  CacheRootState RootState() const override;

  // Properties.
  QString effectiveRoot() const;
  quint64 totalBytes() const;
  quint64 previewBytes() const;
  quint64 analysisBytes() const;
  quint64 thumbnailBytes() const;
  quint64 durableBytes() const;
  quint64 temporaryBytes() const;
  quint64 otherBytes() const;
  quint64 freeBytes() const;
  quint64 volumeCapacityBytes() const;
  quint64 configuredLimitBytes() const;
  quint64 effectiveLimitBytes() const;
  quint64 cleanupTargetBytes() const;
  quint64 reserveBytes() const;
  QString health() const;
  bool scanning() const;
  QString policyMode() const;
  quint64 customLimitBytes() const;
  quint64 reclaimableBytes() const;
  bool operationBusy() const;
  QString operation() const;
  QString lastResult() const;
  quint64 reclaimedBytes() const;
  quint64 automaticReclaimedBytes() const;
  quint64 deniedWriteCount() const;
  QString lastWriteStatus() const;
  quint64 operationDoneBytes() const;
  quint64 operationTotalBytes() const;
  int retiredRootCount() const;
  quint64 retiredRootBytes() const;
  QString retiredRootSummary() const;
  bool customLocation() const;
  bool migrationPending() const;
  bool migrationPaused() const;
  QString migrationDestination() const;

  // Policy commands (service thread). Ignored while an operation runs, while
  // an admission or outstanding work exists, or when nothing changes.
  Q_INVOKABLE void SetPolicyMode(const QString& mode);
  Q_INVOKABLE void SetCustomLimitBytes(quint64 bytes);
  // Pauses a pending migration and asks a running operation to stop.
  Q_INVOKABLE void CancelOperation();
  // The scan pass is not part of this service yet: a request changes
  // nothing.
  Q_INVOKABLE void RefreshAsync();
  Q_INVOKABLE void ResumePendingMigrationAsync();

 signals:
  void snapshotChanged();
  void policyChanged();
  void operationChanged();
  void diagnosticsChanged();
  void retiredRootsChanged();
  void migrationStateChanged();

 private slots:
  void EmitQueuedSignals();

 private:
  friend class ScratchReclaimCallback;
  friend struct CacheAdmission;

  enum QueuedSignal : unsigned { kQueueSnapshot = 1U, kQueueDiagnostics = 2U };

  std::unique_ptr<CacheWriteTicket> AdmitCacheWrites(const std::vector<CacheWriteRequest>& requests,
                                                     std::string* error, int wait_ms, bool optional);
  // Publication of an admitted write: merges the written entries into
  // `entries`, commits the catalog under `lock`, emits "publish", replaces
  // the usage snapshot and ends the ticket's share of outstanding work.
  struct PublishPlan;
  bool PublishCatalogEntries(const PublishPlan& plan, std::uint64_t written_bytes,
                             std::vector<CacheInventoryEntry>& entries, const CacheRootLock* lock);
  void EndOutstandingWork();
  void QueueSignals(unsigned which);
  void RequestBackgroundRescan();
  PendingCacheMigration LoadPendingMigration() const;
  std::uint64_t SumUnprotectedBytes(std::vector<CacheInventoryEntry> entries) const;
  void ApplyPolicyChange(const std::function<bool(CachePolicy&)>& change);

  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<CacheVolumeProbe> probe_;
  std::filesystem::path default_root_;
  std::shared_ptr<CacheServiceHandle> handle_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  CacheRootSnapshot snapshot_;
  CachePolicy policy_;
  std::uint64_t root_generation_ = 1;
  std::optional<CacheCatalogRoot> catalog_root_;
  std::shared_ptr<CachePathClaimRegistry> claims_;
  CachePathClaim active_claim_;
  std::unique_ptr<QLockFile> active_lock_file_;
  std::filesystem::path active_relative_path_;
  bool operation_busy_ = false;
  bool pass_interruptible_ = false;
  std::uint64_t reclaimable_bytes_ = 0;
  std::string operation_;
  std::string last_result_;
  std::uint64_t reclaimed_bytes_ = 0;
  std::uint64_t operation_done_bytes_ = 0;
  std::uint64_t operation_total_bytes_ = 0;
  std::uint64_t admissions_in_progress_ = 0;
  std::uint64_t outstanding_work_ = 0;
  std::uint64_t automatic_reclaimed_bytes_ = 0;
  std::uint64_t denied_write_count_ = 0;
  std::string last_write_status_;
  std::unordered_map<std::string, std::filesystem::path> pending_uses_;
  std::int64_t last_path_use_flush_ns_ = 0;  // steady clock; 0 = never
  std::vector<RetiredCacheRoot> retired_roots_;

  std::mutex signal_mutex_;
  unsigned queued_signals_ = 0;  // guarded by signal_mutex_
};

}  // namespace vell

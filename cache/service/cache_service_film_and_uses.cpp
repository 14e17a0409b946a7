// Project film writes (the derived film model inside a project bundle) and
// the batched notes of cache file uses that keep the catalog's access
// times, and so the reclaim order, following actual use.
#include <chrono>
#include <unordered_set>

#include "cache/cache_path_rules.h"
#include "cache/service/cache_service.h"
#include "cache/service/project_film_bundle_check.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFilmWriteEmpty = "project_film_write_empty";
constexpr std::string_view kFilmWriteDisabled = "project_film_write_disabled";
constexpr std::string_view kFilmWriteVolumeUnavailable = "project_film_write_volume_unavailable";
constexpr std::string_view kFilmWriteReadOnly = "project_film_write_read_only";

// Uses reach the catalog at most this often.
constexpr std::int64_t kPathUseFlushIntervalNs = 900'000'000'000;

class AdmittedProjectFilmWrite final : public ProjectFilmWriteTicket {
 public:
  AdmittedProjectFilmWrite(fs::path path, std::shared_ptr<CacheServiceHandle> handle,
                           std::function<void(CacheService*)> end)
      : path_(std::move(path)), handle_(std::move(handle)), end_(std::move(end)) {}
  ~AdmittedProjectFilmWrite() override { Finish(0); }

  const fs::path& Path() const override { return path_; }
  void Finish(std::uint64_t /*written_bytes*/) override {
    if (done_) return;
    done_ = true;
    std::lock_guard lock(handle_->mutex);
    if (handle_->service != nullptr) end_(handle_->service);
  }

 private:
  fs::path path_;
  std::shared_ptr<CacheServiceHandle> handle_;
  std::function<void(CacheService*)> end_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ProjectFilmWriteTicket> CacheService::AdmitProjectFilmWrite(const fs::path& bundle,
                                                                            std::uint64_t bytes, std::string* error) {
  if (error != nullptr) error->clear();
  bool counted = false;
  auto deny = [&](std::string_view reason) -> std::unique_ptr<ProjectFilmWriteTicket> {
    {
      std::lock_guard lock(mutex_);
      if (counted && outstanding_work_ > 0) --outstanding_work_;
      ++denied_write_count_;
      last_write_status_.assign(reason);
    }
    if (error != nullptr) error->assign(reason);
    QueueSignals(kQueueDiagnostics);
    return nullptr;
  };
  if (bytes == 0) return deny(kFilmWriteEmpty);
  {
    std::lock_guard lock(mutex_);
    const bool disabled = policy_.mode == kCachePolicyOff ||
                          (policy_.mode == kCachePolicyCustomLimit && policy_.customLimitBytes == 0);
    if (!disabled) {
      ++outstanding_work_;
      counted = true;
    }
  }
  if (!counted) return deny(kFilmWriteDisabled);
  const CacheVolumeInfo volume = probe_->Probe(bundle);
  if (!volume.ready) return deny(kFilmWriteVolumeUnavailable);
  if (volume.readOnly) return deny(kFilmWriteReadOnly);
  std::string reason;
  const ProjectFilmBundleCheck check = CheckProjectFilmBundle(bundle, true, &reason);
  if (!check.ok) return deny(reason);
  return std::make_unique<AdmittedProjectFilmWrite>(check.artifact, handle_,
                                                    [](CacheService* service) { service->EndOutstandingWork(); });
}

void CacheService::NoteCachePathUse(const fs::path& path) {
  std::vector<fs::path> taken;
  CacheCatalogRoot catalog_root;
  {
    std::lock_guard lock(mutex_);
    if (operation_busy_) return;
    const fs::path root = snapshot_.location.effective;
    if (root.empty() || path.empty() || !path.is_absolute()) return;
    fs::path normal_root = root.lexically_normal();
    if (!normal_root.has_filename() && normal_root.has_parent_path()) normal_root = normal_root.parent_path();
    const fs::path relative = path.lexically_normal().lexically_relative(normal_root);
    if (!IsSafeRelativeCachePath(relative) || IsReservedRootPath(relative)) return;
    pending_uses_.try_emplace(relative.generic_string(), relative);
    const std::int64_t now = Clock::now().time_since_epoch().count();
    if (last_path_use_flush_ns_ != 0 && now - last_path_use_flush_ns_ < kPathUseFlushIntervalNs) return;
    last_path_use_flush_ns_ = now;
    for (auto& [key, value] : pending_uses_) taken.push_back(std::move(value));
    pending_uses_.clear();
    catalog_root = {root, CacheRootIdOf(snapshot_.location)};
  }
  if (taken.empty()) return;

  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  std::unordered_set<std::string> keys;
  for (const fs::path& relative : taken) keys.insert(AsciiLower(relative.generic_string()));
  const CacheCatalogResult result = MutateCacheCatalog(
      catalog_root,
      [&](CacheCatalog& catalog) {
        bool changed = false;
        for (CacheInventoryEntry& entry : catalog.entries) {
          if (keys.count(AsciiLower(entry.path.generic_string())) != 0) {
            entry.lastAccessUnixMs = now_ms;
            changed = true;
          }
        }
        return changed;
      },
      0);
  if (result.status == kCatalogOk) return;
  std::lock_guard lock(mutex_);
  // A root switched meanwhile has dropped its notes; these belong to the old
  // one.
  if (snapshot_.location.effective != catalog_root.root) return;
  for (fs::path& relative : taken) pending_uses_.try_emplace(relative.generic_string(), std::move(relative));
}

}  // namespace vell

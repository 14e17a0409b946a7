// The process-wide cache write authority: writers on any thread find the
// installed cache write coordinator through a proxy, and the proxy keeps the
// coordinator reachable only while the authority is active. Every forwarded
// call and every ticket handed out through a proxy counts as in flight;
// retirement waits until that count is zero, so a proxy or ticket that
// outlives the authority fails cleanly instead of reaching a destroyed
// service.
//
// Lock order: the registry mutex before the state mutex; neither is held
// while the coordinator runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cache/service/cache_write_coordinator.h"

namespace vell {

inline constexpr std::string_view kCacheWriteAuthorityAlreadyInstalled = "cache_write_authority_already_installed";
inline constexpr std::string_view kCacheWriteAuthorityUnavailable = "cache_write_authority_unavailable";
inline constexpr std::string_view kCacheWriteCoordinatorRetired = "cache_write_coordinator_retired";

struct CacheWriteAuthorityState;

// The installer's hold on the authority (start-up keeps it; teardown retires
// it after the project controller is gone and before the service). Dropping
// it retires the authority too.
class CacheWriteAuthorityInstallation {
 public:
  // Fails with "cache_write_authority_already_installed" while an earlier
  // installation has not been retired.
  static std::optional<CacheWriteAuthorityInstallation> Install(appcore::ICacheWriteCoordinator* coordinator,
                                                                std::string* reason = nullptr);

  CacheWriteAuthorityInstallation(CacheWriteAuthorityInstallation&&) noexcept;
  CacheWriteAuthorityInstallation& operator=(CacheWriteAuthorityInstallation&&) noexcept;
  CacheWriteAuthorityInstallation(const CacheWriteAuthorityInstallation&) = delete;
  CacheWriteAuthorityInstallation& operator=(const CacheWriteAuthorityInstallation&) = delete;
  ~CacheWriteAuthorityInstallation();

  // From now on lookups find nothing and existing proxies refuse; waits until
  // every forwarded call and ticket has ended (a "cache.wait" notice goes to
  // the log when that takes long), then forgets the coordinator. Idempotent.
  void Retire();

 private:
  explicit CacheWriteAuthorityInstallation(std::shared_ptr<CacheWriteAuthorityState> state);
  std::shared_ptr<CacheWriteAuthorityState> state_;
};

// A new proxy of the installed, active authority; null before installation
// and once retirement has begun.
std::shared_ptr<appcore::ICacheWriteCoordinator> LookupCacheWriteAuthority();

}  // namespace vell

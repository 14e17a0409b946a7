#include "cache/roll/cache_write_authority.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "cache/residency/long_wait_notice.h"

namespace vell {

struct CacheWriteAuthorityState {
  std::mutex mutex;
  std::condition_variable idle;
  appcore::ICacheWriteCoordinator* coordinator = nullptr;  // guarded by mutex
  std::uint64_t inFlight = 0;                              // guarded by mutex
  bool active = false;                                     // guarded by mutex
};

namespace {

using StatePtr = std::shared_ptr<CacheWriteAuthorityState>;

struct Registry {
  std::mutex mutex;
  std::weak_ptr<CacheWriteAuthorityState> current;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // lives to the end of the process
  return *registry;
}

// Counts a forwarded call; null when the authority is no longer active.
appcore::ICacheWriteCoordinator* Enter(const StatePtr& state) {
  std::lock_guard lock(state->mutex);
  if (!state->active || state->coordinator == nullptr) return nullptr;
  ++state->inFlight;
  return state->coordinator;
}

void Leave(const StatePtr& state) {
  std::lock_guard lock(state->mutex);
  if (state->inFlight > 0) --state->inFlight;
  if (state->inFlight == 0 && !state->active) state->idle.notify_all();
}

void SetReason(std::string* reason, std::string_view text) {
  if (reason != nullptr) reason->assign(text);
}

// A ticket handed out through a proxy: it keeps the authority's count raised
// for its whole life.
class ForwardedCacheWriteTicket final : public CacheWriteTicket {
 public:
  ForwardedCacheWriteTicket(std::unique_ptr<CacheWriteTicket> ticket, StatePtr state)
      : ticket_(std::move(ticket)), state_(std::move(state)) {}
  ~ForwardedCacheWriteTicket() override {
    // The coordinator hears of an unfinished ticket before retirement may
    // complete.
    ticket_.reset();
    Leave(state_);
  }
  void Publish(std::uint64_t written_bytes) override { ticket_->Publish(written_bytes); }
  bool Abandon() override { return ticket_->Abandon(); }

 private:
  std::unique_ptr<CacheWriteTicket> ticket_;
  StatePtr state_;
};

class ForwardedProjectFilmWriteTicket final : public ProjectFilmWriteTicket {
 public:
  ForwardedProjectFilmWriteTicket(std::unique_ptr<ProjectFilmWriteTicket> ticket, StatePtr state)
      : ticket_(std::move(ticket)), state_(std::move(state)) {}
  ~ForwardedProjectFilmWriteTicket() override {
    ticket_.reset();
    Leave(state_);
  }
  const std::filesystem::path& Path() const override { return ticket_->Path(); }
  void Finish(std::uint64_t written_bytes) override { ticket_->Finish(written_bytes); }

 private:
  std::unique_ptr<ProjectFilmWriteTicket> ticket_;
  StatePtr state_;
};

class CacheWriteCoordinatorProxy final : public appcore::ICacheWriteCoordinator {
 public:
  explicit CacheWriteCoordinatorProxy(StatePtr state) : state_(std::move(state)) {}

  std::unique_ptr<CacheWriteTicket> AdmitWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                               std::string* error) override {
    return Ticket(kCacheWriteAuthorityUnavailable, error,
                  [&](appcore::ICacheWriteCoordinator& c) { return c.AdmitWrite(path, bytes, error); });
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                                  std::string* error) override {
    return Ticket(kCacheWriteAuthorityUnavailable, error,
                  [&](appcore::ICacheWriteCoordinator& c) { return c.TryAdmitWrite(path, bytes, error); });
  }
  bool SupportsBatchAdmission() const override {
    appcore::ICacheWriteCoordinator* coordinator = Enter(state_);
    if (coordinator == nullptr) return false;
    const bool supported = coordinator->SupportsBatchAdmission();
    Leave(state_);
    return supported;
  }
  std::unique_ptr<CacheWriteTicket> AdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                    std::string* error) override {
    return Ticket(kCacheWriteCoordinatorRetired, error,
                  [&](appcore::ICacheWriteCoordinator& c) { return c.AdmitWriteBatch(requests, error); });
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                       std::string* error) override {
    return Ticket(kCacheWriteCoordinatorRetired, error,
                  [&](appcore::ICacheWriteCoordinator& c) { return c.TryAdmitWriteBatch(requests, error); });
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWrite(const std::filesystem::path& path, std::uint64_t bytes,
                                                          std::string* error) override {
    return Ticket(kCacheWriteAuthorityUnavailable, error,
                  [&](appcore::ICacheWriteCoordinator& c) { return c.TryAdmitOptionalWrite(path, bytes, error); });
  }
  std::unique_ptr<CacheWriteTicket> TryAdmitOptionalWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                               std::string* error) override {
    return Ticket(kCacheWriteAuthorityUnavailable, error,
                  [&](appcore::ICacheWriteCoordinator& c) { return c.TryAdmitOptionalWriteBatch(requests, error); });
  }
  std::unique_ptr<ProjectFilmWriteTicket> AdmitProjectFilmWrite(const std::filesystem::path& bundle,
                                                                std::uint64_t bytes, std::string* error) override {
    appcore::ICacheWriteCoordinator* coordinator = Enter(state_);
    if (coordinator == nullptr) {
      SetReason(error, kCacheWriteAuthorityUnavailable);
      return nullptr;
    }
    std::unique_ptr<ProjectFilmWriteTicket> ticket;
    try {
      ticket = coordinator->AdmitProjectFilmWrite(bundle, bytes, error);
    } catch (...) {
      Leave(state_);
      throw;
    }
    if (!ticket) {
      Leave(state_);
      return nullptr;
    }
    return std::make_unique<ForwardedProjectFilmWriteTicket>(std::move(ticket), state_);
  }
  void NoteCachePathUse(const std::filesystem::path& path) override {
    appcore::ICacheWriteCoordinator* coordinator = Enter(state_);
    if (coordinator == nullptr) return;
    try {
      coordinator->NoteCachePathUse(path);
    } catch (...) {
    }
    Leave(state_);
  }
  CacheRootState RootState() const override {
    appcore::ICacheWriteCoordinator* coordinator = Enter(state_);
    if (coordinator == nullptr) return {};
    CacheRootState root_state;
    try {
      root_state = coordinator->RootState();
    } catch (...) {
    }
    Leave(state_);
    return root_state;
  }

 private:
  template <class Call>
  std::unique_ptr<CacheWriteTicket> Ticket(std::string_view refusal, std::string* error, const Call& call) {
    appcore::ICacheWriteCoordinator* coordinator = Enter(state_);
    if (coordinator == nullptr) {
      SetReason(error, refusal);
      return nullptr;
    }
    std::unique_ptr<CacheWriteTicket> ticket;
    try {
      ticket = call(*coordinator);
    } catch (...) {
      Leave(state_);
      throw;
    }
    if (!ticket) {
      Leave(state_);
      return nullptr;
    }
    return std::make_unique<ForwardedCacheWriteTicket>(std::move(ticket), state_);
  }

  StatePtr state_;
};

}  // namespace

std::optional<CacheWriteAuthorityInstallation> CacheWriteAuthorityInstallation::Install(
    appcore::ICacheWriteCoordinator* coordinator, std::string* reason) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.current.lock() != nullptr) {
    SetReason(reason, kCacheWriteAuthorityAlreadyInstalled);
    return std::nullopt;
  }
  auto state = std::make_shared<CacheWriteAuthorityState>();
  state->coordinator = coordinator;
  state->active = coordinator != nullptr;
  registry.current = state;
  return CacheWriteAuthorityInstallation(std::move(state));
}

CacheWriteAuthorityInstallation::CacheWriteAuthorityInstallation(std::shared_ptr<CacheWriteAuthorityState> state)
    : state_(std::move(state)) {}

CacheWriteAuthorityInstallation::CacheWriteAuthorityInstallation(CacheWriteAuthorityInstallation&& other) noexcept
    : state_(std::move(other.state_)) {}

CacheWriteAuthorityInstallation& CacheWriteAuthorityInstallation::operator=(
    CacheWriteAuthorityInstallation&& other) noexcept {
  if (this != &other) {
    Retire();
    state_ = std::move(other.state_);
  }
  return *this;
}

CacheWriteAuthorityInstallation::~CacheWriteAuthorityInstallation() { Retire(); }

void CacheWriteAuthorityInstallation::Retire() {
  StatePtr state = std::move(state_);
  state_.reset();
  if (!state) return;
  Registry& registry = TheRegistry();
  {
    std::lock_guard registry_lock(registry.mutex);
    std::lock_guard state_lock(state->mutex);
    state->active = false;
    if (registry.current.lock() == state) registry.current.reset();
  }
  std::unique_lock state_lock(state->mutex);
  WaitWithLongWaitNotice(
      state_lock, state->idle, [&] { return state->inFlight == 0; },
      [](std::int64_t waited_ms) { EmitLongWaitNotice("cache_write_authority_retire", "", waited_ms); });
  state->coordinator = nullptr;
}

std::shared_ptr<appcore::ICacheWriteCoordinator> LookupCacheWriteAuthority() {
  Registry& registry = TheRegistry();
  std::lock_guard registry_lock(registry.mutex);
  StatePtr state = registry.current.lock();
  if (!state) return nullptr;
  {
    std::lock_guard state_lock(state->mutex);
    if (!state->active || state->coordinator == nullptr) return nullptr;
  }
  return std::make_shared<CacheWriteCoordinatorProxy>(std::move(state));
}

}  // namespace vell

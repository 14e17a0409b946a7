#include "cache/roll/cache_file_writes.h"

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "cache/roll/cache_write_authority.h"
#include "cache/roll/roll_cache_reasons.h"
#include "cache/service/cache_write_coordinator.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/atomic_file_replacement.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using TicketPtr = std::unique_ptr<CacheWriteTicket>;
using CoordinatorPtr = std::shared_ptr<appcore::ICacheWriteCoordinator>;

constexpr auto kRetryPause = std::chrono::milliseconds(5);
constexpr auto kRetryLimit = std::chrono::seconds(5);

void SetError(std::string* error, std::string_view text) {
  if (error != nullptr) error->assign(text);
}

bool Cancelled(const CacheWriteCancel& cancel) { return cancel && cancel(); }

// The refusals a non-waiting admission may retry: the root is busy or needs a
// moment of repair by someone else.
bool IsTransientRefusal(std::string_view reason) {
  return reason == "cache_write_busy" || reason == "cache_write_maintenance" ||
         reason == "cache_write_optional_reconcile_required" || reason == "cache_write_optional_catalog_unready";
}

// Admission of one file or one batch. `waiting` asks once and lets the
// coordinator wait; otherwise `try_once` is repeated every 5 ms for up to
// 5 s while an optional write meets a transient refusal.
template <class Waiting, class TryOnce>
TicketPtr Admit(bool immediate, bool optional, const CacheWriteCancel& cancel, std::string* error,
                const Waiting& waiting, const TryOnce& try_once) {
  if (!immediate) return waiting(error);
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (Cancelled(cancel)) {
      SetError(error, kCacheWriteCanceled);
      return nullptr;
    }
    std::string reason;
    TicketPtr ticket = try_once(&reason);
    if (ticket) {
      if (error != nullptr) error->clear();
      return ticket;
    }
    if (!optional || !IsTransientRefusal(reason) || Clock::now() - start >= kRetryLimit) {
      SetError(error, reason);
      return nullptr;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

TicketPtr AdmitOne(appcore::ICacheWriteCoordinator& coordinator, const fs::path& target, std::uint64_t bytes,
                   bool immediate, bool optional, const CacheWriteCancel& cancel, std::string* error) {
  return Admit(
      immediate, optional, cancel, error, [&](std::string* out) { return coordinator.AdmitWrite(target, bytes, out); },
      [&](std::string* out) {
        return optional ? coordinator.TryAdmitOptionalWrite(target, bytes, out)
                        : coordinator.TryAdmitWrite(target, bytes, out);
      });
}

bool EnsureParent(const fs::path& target, std::string* error) {
  if (EnsureAnchoredDirectory(target.parent_path(), nullptr, nullptr, kCreateDirect) != nullptr) return true;
  SetError(error, kCreateDirectoryFailed);
  return false;
}

// Replaces `target` with what `fill` streams; `cancel_text` is the caller's
// word for a cancelled write.
bool ReplaceStreaming(const fs::path& target, const ReplacementWriter& fill, const CacheWriteCancel& cancel,
                      std::string_view cancel_text, std::string* error) {
  std::string text;
  const int code = ReplaceFileAtomicallyStreaming(target, fill, cancel, nullptr, &text);
  if (code == kReplaced || code == kReplacedBackupLeft) return true;
  if (code == kReplaceCancelled || Cancelled(cancel)) {
    SetError(error, cancel_text);
  } else {
    SetError(error, text);
  }
  return false;
}

bool WriteImageRows(ReplacementStream& out, const cv::Mat& image) {
  if (image.empty()) return true;
  const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * image.elemSize();
  if (image.isContinuous()) return out.Write(image.data, row_bytes * static_cast<std::size_t>(image.rows));
  for (int row = 0; row < image.rows; ++row) {
    if (!out.Write(image.ptr(row), row_bytes)) return false;
  }
  return true;
}

}  // namespace

std::uint64_t CacheImageWriteSize(const CacheImageWrite& write) {
  std::uint64_t size = write.bytes.size();
  if (!write.image.empty()) size += static_cast<std::uint64_t>(write.image.total()) * write.image.elemSize();
  return size;
}

bool WriteCacheFile(const fs::path& target, std::string_view bytes, std::string* error, const CacheWriteCancel& cancel,
                    bool immediate, bool optional) {
  if (Cancelled(cancel)) {
    SetError(error, kCacheWriteCanceled);
    return false;
  }
  TicketPtr ticket;
  if (CoordinatorPtr authority = LookupCacheWriteAuthority()) {
    ticket = AdmitOne(*authority, target, bytes.size(), immediate, optional, cancel, error);
    if (!ticket) return false;
  }
  if (Cancelled(cancel)) {
    SetError(error, kCacheWriteCanceled);
    return false;
  }
  if (!EnsureParent(target, error)) return false;
  const ReplacementWriter fill = [&](ReplacementStream& out, std::string*) {
    return out.Write(bytes.data(), bytes.size());
  };
  if (!ReplaceStreaming(target, fill, cancel, kCacheWriteCanceled, error)) return false;
  if (ticket) ticket->Publish(bytes.size());
  return true;
}

bool WriteCacheEntryFile(const CacheImageWrite& write, std::string* error, const CacheWriteCancel& cancel) {
  if (!write.image.empty() && write.image.dims != 2) {
    SetError(error, roll_reason::kInvalidCacheImageWrite);
    return false;
  }
  if (!EnsureParent(write.path, error)) return false;
  const ReplacementWriter fill = [&](ReplacementStream& out, std::string*) {
    return out.Write(write.bytes.data(), write.bytes.size()) && WriteImageRows(out, write.image);
  };
  return ReplaceStreaming(write.path, fill, cancel, kCacheWriteSuperseded, error);
}

bool WriteCacheBatch(const std::vector<CacheImageWrite>& writes, std::string* error, const CacheWriteCancel& cancel,
                     std::size_t* written, bool immediate, bool optional) {
  std::size_t local_written = 0;
  std::size_t& count = written != nullptr ? *written : local_written;
  count = 0;
  if (writes.empty()) return true;
  if (writes.size() > kCacheWriteBatchMaxEntries) {
    SetError(error, kCacheWriteBatchSizeReason);
    return false;
  }
  CoordinatorPtr authority = LookupCacheWriteAuthority();
  const bool whole = authority && writes.size() > 1 && authority->SupportsBatchAdmission();

  if (whole) {
    std::vector<CacheWriteRequest> requests;
    std::uint64_t total = 0;
    for (const CacheImageWrite& write : writes) {
      const std::uint64_t size = CacheImageWriteSize(write);
      if (size > std::numeric_limits<std::uint64_t>::max() - total) {
        SetError(error, kCacheWriteBatchBytesReason);
        return false;
      }
      total += size;
      requests.push_back({write.path, size});
    }
    TicketPtr ticket = Admit(
        immediate, optional, cancel, error, [&](std::string* out) { return authority->AdmitWriteBatch(requests, out); },
        [&](std::string* out) {
          return optional ? authority->TryAdmitOptionalWriteBatch(requests, out)
                          : authority->TryAdmitWriteBatch(requests, out);
        });
    authority.reset();
    if (!ticket) return false;
    for (const CacheImageWrite& write : writes) {
      if (Cancelled(cancel)) {
        SetError(error, kCacheWriteSuperseded);
        if (count > 0) ticket->Abandon();
        return false;
      }
      if (!WriteCacheEntryFile(write, error, cancel)) {
        if (count > 0) ticket->Abandon();
        return false;
      }
      ++count;
    }
    ticket->Publish(total);
    return true;
  }

  for (const CacheImageWrite& write : writes) {
    if (Cancelled(cancel)) {
      SetError(error, kCacheWriteSuperseded);
      return false;
    }
    const std::uint64_t size = CacheImageWriteSize(write);
    TicketPtr ticket;
    if (authority) {
      ticket = AdmitOne(*authority, write.path, size, immediate, optional, cancel, error);
      if (!ticket) return false;
    }
    if (!WriteCacheEntryFile(write, error, cancel)) return false;
    if (ticket) ticket->Publish(size);
    ++count;
  }
  return true;
}

}  // namespace vell

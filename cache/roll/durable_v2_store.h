// The durable v2 store of a roll cache: small JSON results kept as records
// under cache/v2/<node>/<SHA-256 of the semantic key>.json, each wrapped in
// an envelope that names its node, key digest, producer tag and payload
// digest, and hints under cache/v2/hints/<node>/<SHA-256 of a fast
// identity>.json that say a record was written for that identity. A record
// is accepted only when everything in its envelope matches; anything else is
// a miss and the producer computes afresh.
//
// Writers of one process serialise on one process-wide mutex, writers of
// different processes on the lock file cache/v2/.writer_gc.lock, taken in
// that order. Every operation asks UseDurableCacheV2 first.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cache/roll/cache_file_writes.h"

class QLockFile;

namespace vell {

inline constexpr std::string_view kDurableV2Disabled = "durable v2 disabled";
inline constexpr std::string_view kDurableV2InvalidIdentity = "invalid durable v2 identity";
inline constexpr std::string_view kDurableV2InvalidPayload = "invalid durable v2 payload JSON";
inline constexpr std::string_view kDurableV2InvalidHintIdentity = "invalid durable v2 hint identity";
inline constexpr std::string_view kDurableV2Miss = "durable v2 miss";
inline constexpr std::string_view kDurableV2RecordTooLarge = "durable v2 record larger than 16777216 bytes";
inline constexpr std::string_view kEnvelopeParseFailed = "envelope_parse_failed";
inline constexpr std::string_view kEnvelopeMismatch = "envelope_identity_or_payload_mismatch";
inline constexpr std::string_view kDurableV2DirectoryFailed = "create durable v2 directory failed";
inline constexpr std::string_view kDurableV2LockUnavailable = "durable v2 writer/GC lock unavailable";

// The holder of an acquired writer lock: releasing it unlocks the lock file,
// then the process-wide mutex.
struct DurableV2WriterLock {
  explicit DurableV2WriterLock(std::mutex& mutex_in);
  ~DurableV2WriterLock();
  DurableV2WriterLock(const DurableV2WriterLock&) = delete;
  DurableV2WriterLock& operator=(const DurableV2WriterLock&) = delete;

  std::mutex& mutex;
  bool owns = false;
  std::unique_ptr<QLockFile> lockFile;
};

// Letters, digits, '_' and '-' (ASCII), not empty.
bool IsValidDurableV2Node(std::string_view node);

std::filesystem::path DurableV2StoreDir(const std::filesystem::path& roll_cache);
// Empty when the node is invalid.
std::filesystem::path BuildDurableV2RecordPath(const std::filesystem::path& roll_cache, std::string_view node,
                                               std::string_view semantic_key);
// Empty when the node is invalid or the fast identity empty.
std::filesystem::path BuildDurableV2HintPath(const std::filesystem::path& roll_cache, std::string_view node,
                                             std::string_view fast_identity);

// Takes the mutex, creates cache/v2 and takes the lock file within 5 s (with
// `cancel`: polled every 5 ms, "cache_write_canceled" when it answers true).
bool AcquireDurableV2WriterLock(const std::filesystem::path& roll_cache, std::unique_ptr<DurableV2WriterLock>* holder,
                                std::string* error = nullptr, const CacheWriteCancel& cancel = {});

// Validates and builds the record's write without touching the disk.
bool BuildDurableV2RecordWrite(const std::filesystem::path& roll_cache, std::string_view node,
                               std::string_view semantic_key, std::string_view producer_tag,
                               std::string_view payload_json, CacheImageWrite* out, std::string* error = nullptr);

bool WriteDurableV2Record(const std::filesystem::path& roll_cache, std::string_view node, std::string_view semantic_key,
                          std::string_view producer_tag, std::string_view payload_json, std::string* error = nullptr);

// On success `payload_json` holds the compact form of the stored payload.
// A record above 16 MiB is refused unread.
bool ReadDurableV2Record(const std::filesystem::path& roll_cache, std::string_view node, std::string_view semantic_key,
                         std::string_view producer_tag, std::string* payload_json, std::string* reason = nullptr);

bool ValidateDurableV2Envelope(std::string_view text, std::string_view node, std::string_view semantic_key,
                               std::string_view producer_tag, std::string* payload_json, std::string* reason = nullptr);

bool WriteDurableV2Hint(const std::filesystem::path& roll_cache, std::string_view node, std::string_view fast_identity,
                        std::string* error = nullptr);

// No reason; a hint above 4 KiB is a miss.
bool HasDurableV2Hint(const std::filesystem::path& roll_cache, std::string_view node, std::string_view fast_identity);

}  // namespace vell

#include "engine/input/identity/file_fingerprint_memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/input/readers/input_file_gate.h"
#include "foundation/hashing/key_digest.h"

namespace vell {
namespace {

struct FileIdentityStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  // The status-change time as well: resetting the modification time after
  // an edit of the same size still moves it.
  std::int64_t changedSeconds = 0;
  long changedNanoseconds = 0;

  bool operator==(const FileIdentityStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
  }
};

struct MemoEntry {
  FileIdentityStamp stamp;
  std::uint64_t fingerprint = 0;
};

// A handful of paths at most (one camera-constants file per session); the
// memo is dropped whole when it grows past this.
constexpr std::size_t kMemoLimit = 32;

std::mutex memoMutex;
std::unordered_map<std::string, MemoEntry>& Memo() {
  static auto* memo = new std::unordered_map<std::string, MemoEntry>();
  return *memo;
}
std::atomic<std::uint64_t> computations{0};

// Hashes what the descriptor reads; false on a read error.
bool HashDescriptor(int fd, std::uint64_t& hash) {
  hash = kKeyDigestOffsetBasis;
  std::vector<unsigned char> block(65536);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    hash = KeyDigestUpdate(hash, block.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

std::uint64_t MemoisedFileFingerprint(const std::string& path) {
  // The stamp comes from the descriptor that is hashed, so a memo entry
  // always pairs an identity with the content read under it.
  // Without blocking: a FIFO under the name would wait for a writer. Only
  // regular files are hashed.
  OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return 0;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  FileIdentityStamp stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
  stamp.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  stamp.changedNanoseconds = info.st_ctim.tv_nsec;
  {
    std::lock_guard<std::mutex> lock(memoMutex);
    const auto found = Memo().find(path);
    if (found != Memo().end() && found->second.stamp == stamp) return found->second.fingerprint;
  }
  std::uint64_t fingerprint = 0;
  computations.fetch_add(1, std::memory_order_relaxed);
  if (!HashDescriptor(fd.get(), fingerprint)) return 0;
  std::lock_guard<std::mutex> lock(memoMutex);
  auto& memo = Memo();
  if (memo.size() >= kMemoLimit && memo.find(path) == memo.end()) memo.clear();
  memo[path] = MemoEntry{stamp, fingerprint};
  return fingerprint;
}

std::uint64_t FileFingerprintComputations() { return computations.load(std::memory_order_relaxed); }

}  // namespace vell

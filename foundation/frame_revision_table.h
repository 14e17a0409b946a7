// Per-frame revision tokens and last results of the open project's
// background work.
//
// A worker takes a snapshot of its frame (token and table epoch) before it
// starts and may record its result only when neither has changed since, so a
// result computed for an older state of the frame, or for a previous project,
// is dropped. Tokens are shared: whoever holds one may raise it to invalidate
// work in flight for that frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vell {

using FrameRevisionToken = std::shared_ptr<std::atomic<std::uint64_t>>;

struct FrameRevisionSnapshot {
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;
  std::uint64_t tokenValue = 0;
  FrameRevisionToken token;  // empty for an invalid frame index
};

struct FrameRevisionResult {
  std::int32_t value = -1;
  std::uint64_t token = 0;
  std::uint64_t epoch = 0;
  std::string text;
  bool present = false;
};

class FrameRevisionTable {
 public:
  explicit FrameRevisionTable(std::size_t frameCount = 0);

  // Starts over with `frameCount` fresh frames (tokens at 1, no results) and
  // zero progress; raises epoch and generation. Returns the new epoch.
  std::uint64_t Reset(std::size_t frameCount);
  void Reserve(std::size_t frameCount);
  // Adds a frame at the end with `token` (the caller creates it).
  void AppendFrame(FrameRevisionToken token);
  std::size_t FrameCount() const;

  FrameRevisionSnapshot Snapshot(std::int64_t frameIndex) const;

  // Records a result for a frame when the text is not empty, `epoch` is the
  // table's current epoch, the index is valid and the frame's token still
  // holds `token`. False when refused.
  bool RecordResult(std::int32_t value, std::int64_t frameIndex, std::uint64_t token,
                    std::uint64_t epoch, const std::string& text);
  // The frame's last recorded result; not present for an invalid index.
  FrameRevisionResult Result(std::int64_t frameIndex) const;

  void SetProgress(std::uint64_t first, std::uint64_t second);
  std::pair<std::uint64_t, std::uint64_t> Progress() const;

  std::uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  static FrameRevisionToken NewToken();

 private:
  bool ValidIndex(std::int64_t frameIndex) const;

  mutable std::mutex mutex_;
  std::vector<FrameRevisionToken> tokens_;
  std::vector<FrameRevisionResult> results_;
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::uint64_t progressFirst_ = 0;
  std::uint64_t progressSecond_ = 0;
};

}  // namespace vell

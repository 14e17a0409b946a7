#include "foundation/frame_revision_table.h"

#include <utility>

namespace vell {

FrameRevisionToken FrameRevisionTable::NewToken() {
  return std::make_shared<std::atomic<std::uint64_t>>(1);
}

FrameRevisionTable::FrameRevisionTable(std::size_t frameCount) {
  tokens_.reserve(frameCount);
  for (std::size_t i = 0; i < frameCount; ++i) tokens_.push_back(NewToken());
  results_.resize(frameCount);
}

std::uint64_t FrameRevisionTable::Reset(std::size_t frameCount) {
  std::vector<FrameRevisionToken> tokens;
  tokens.reserve(frameCount);
  for (std::size_t i = 0; i < frameCount; ++i) tokens.push_back(NewToken());
  std::lock_guard<std::mutex> lock(mutex_);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  const std::uint64_t epoch = epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
  tokens_.swap(tokens);
  results_.assign(frameCount, FrameRevisionResult{});
  progressFirst_ = 0;
  progressSecond_ = 0;
  return epoch;
}

void FrameRevisionTable::Reserve(std::size_t frameCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.reserve(frameCount);
  results_.reserve(frameCount);
}

void FrameRevisionTable::AppendFrame(FrameRevisionToken token) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.push_back(std::move(token));
  results_.emplace_back();
}

std::size_t FrameRevisionTable::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.size();
}

bool FrameRevisionTable::ValidIndex(std::int64_t frameIndex) const {
  return frameIndex >= 0 && static_cast<std::uint64_t>(frameIndex) < tokens_.size();
}

FrameRevisionSnapshot FrameRevisionTable::Snapshot(std::int64_t frameIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  FrameRevisionSnapshot snapshot;
  if (!ValidIndex(frameIndex)) return snapshot;
  snapshot.epoch = epoch_.load(std::memory_order_acquire);
  snapshot.generation = generation_.load(std::memory_order_acquire);
  snapshot.token = tokens_[static_cast<std::size_t>(frameIndex)];
  if (snapshot.token) snapshot.tokenValue = snapshot.token->load(std::memory_order_acquire);
  return snapshot;
}

bool FrameRevisionTable::RecordResult(std::int32_t value, std::int64_t frameIndex, std::uint64_t token,
                                      std::uint64_t epoch, const std::string& text) {
  if (text.empty() || epoch != epoch_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A reset between the check above and the lock raised the epoch; the
  // frames are new then, so compare again under the lock.
  if (epoch != epoch_.load(std::memory_order_acquire)) return false;
  if (!ValidIndex(frameIndex)) return false;
  const auto index = static_cast<std::size_t>(frameIndex);
  const FrameRevisionToken& current = tokens_[index];
  if (!current || current->load(std::memory_order_acquire) != token) return false;
  results_[index] = FrameRevisionResult{value, token, epoch, text, true};
  return true;
}

FrameRevisionResult FrameRevisionTable::Result(std::int64_t frameIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidIndex(frameIndex)) return {};
  return results_[static_cast<std::size_t>(frameIndex)];
}

void FrameRevisionTable::SetProgress(std::uint64_t first, std::uint64_t second) {
  std::lock_guard<std::mutex> lock(mutex_);
  progressFirst_ = first;
  progressSecond_ = second;
}

std::pair<std::uint64_t, std::uint64_t> FrameRevisionTable::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {progressFirst_, progressSecond_};
}

}  // namespace vell

#include <gtest/gtest.h>

#include "foundation/frame_revision_table.h"

namespace vell {
namespace {

TEST(FrameRevisionTable, ResultFromBeforeAResetIsRefusedEvenForTheSameFrame) {
  FrameRevisionTable table(3);
  const FrameRevisionSnapshot before = table.Snapshot(1);
  ASSERT_TRUE(before.token);
  EXPECT_EQ(before.tokenValue, 1u);
  table.SetProgress(2, 3);

  const std::uint64_t epoch = table.Reset(3);
  EXPECT_EQ(epoch, before.epoch + 1);
  EXPECT_EQ(table.generation(), before.generation + 1);
  EXPECT_EQ(table.Progress(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  // The old token still works for whoever holds it, and still reads 1, but
  // the epoch no longer matches.
  EXPECT_FALSE(table.RecordResult(5, 1, before.tokenValue, before.epoch, "perforations"));
  EXPECT_FALSE(table.Result(1).present);
  EXPECT_NE(table.Snapshot(1).token, before.token);

  const FrameRevisionSnapshot after = table.Snapshot(1);
  EXPECT_TRUE(table.RecordResult(5, 1, after.tokenValue, after.epoch, "perforations"));
  const FrameRevisionResult result = table.Result(1);
  EXPECT_TRUE(result.present);
  EXPECT_EQ(result.value, 5);
  EXPECT_EQ(result.text, "perforations");
  EXPECT_EQ(result.epoch, epoch);
}

TEST(FrameRevisionTable, RaisingATokenRefusesOnlyThatFramesPendingResult) {
  FrameRevisionTable table(2);
  const FrameRevisionSnapshot frame0 = table.Snapshot(0);
  const FrameRevisionSnapshot frame1 = table.Snapshot(1);
  frame0.token->fetch_add(1);
  EXPECT_FALSE(table.RecordResult(1, 0, frame0.tokenValue, frame0.epoch, "stale"));
  EXPECT_TRUE(table.RecordResult(1, 1, frame1.tokenValue, frame1.epoch, "fresh"));
  EXPECT_TRUE(table.RecordResult(1, 0, frame0.tokenValue + 1, frame0.epoch, "recomputed"));
}

TEST(FrameRevisionTable, RefusesEmptyTextAndInvalidIndices) {
  FrameRevisionTable table(2);
  const FrameRevisionSnapshot snap = table.Snapshot(0);
  EXPECT_FALSE(table.RecordResult(0, 0, snap.tokenValue, snap.epoch, ""));
  EXPECT_FALSE(table.RecordResult(0, 2, 1, snap.epoch, "x"));
  EXPECT_FALSE(table.RecordResult(0, -1, 1, snap.epoch, "x"));
  for (std::int64_t index : {std::int64_t{-1}, std::int64_t{2}}) {
    const FrameRevisionSnapshot empty = table.Snapshot(index);
    EXPECT_FALSE(empty.token) << index;
    EXPECT_EQ(empty.epoch, 0u);
    EXPECT_EQ(empty.tokenValue, 0u);
  }
}

TEST(FrameRevisionTable, AppendedFramesUseTheCallersToken) {
  FrameRevisionTable table;
  table.Reserve(4);
  auto token = FrameRevisionTable::NewToken();
  token->store(9);
  table.AppendFrame(token);
  EXPECT_EQ(table.FrameCount(), 1u);
  const FrameRevisionSnapshot snap = table.Snapshot(0);
  EXPECT_EQ(snap.token, token);
  EXPECT_EQ(snap.tokenValue, 9u);
  EXPECT_TRUE(table.RecordResult(3, 0, 9, snap.epoch, "ok"));
}

}  // namespace
}  // namespace vell

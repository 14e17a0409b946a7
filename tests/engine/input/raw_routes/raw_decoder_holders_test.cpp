#include "engine/input/raw_routes/raw_decoder_holders.h"

#include <gtest/gtest.h>

#include "engine/input/raw/libraw_adapter.h"
#include "tests/support/engine/synthetic_bayer_buffer.h"

namespace vell {
namespace {

TEST(RawDecoderHolders, InitialValues) {
  auto regional = RegionalRawDecoder::Create();
  EXPECT_EQ(regional->program.metadataWhiteBalance, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(regional->program.flatFieldTransform, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_TRUE(regional->program.stages.empty());
  EXPECT_FALSE(regional->program.primaryIdentity.ok);
  EXPECT_FALSE(regional->program.primaryIdentity.cfaPattern.has_value());
  EXPECT_FALSE(regional->program.reducedFollowsCamera);
  EXPECT_FALSE(regional->context.has_value());
  EXPECT_EQ(regional->cachedBandIndex, -1);
  EXPECT_EQ(regional->exposureScale, 1.0f);
  EXPECT_NE(regional->tileState, nullptr);
  FullRawDecoder full;
  EXPECT_NE(full.processor, nullptr);
  EXPECT_FALSE(full.context.has_value());
}

int g_released = 0;

TEST(RawDecoderHolders, ReleasesTileCallbackAndPhaseOneBuffer) {
  g_released = 0;
  {
    auto regional = RegionalRawDecoder::Create();
    static int userData = 0;
    regional->tileState->payload.userData = &userData;
    regional->tileState->payload.release = [](void*, LosslessTileState::Payload&) { ++g_released; };

    testing::SyntheticBayerBuffer buffer;
    ASSERT_EQ(testing::OpenSyntheticBayerBuffer(regional->processor(), buffer), 0);
    ASSERT_EQ(regional->processor().unpack(), 0);
    // The correction route swaps a temporary buffer in and LibRaw's own
    // buffer back; the holder frees the temporary one at the end.
    VellLibRaw& raw = regional->processor();
    raw.AllocatePhaseOneTempBuffer();
    auto* temporary = raw.imgdata.rawdata.raw_image;
    regional->NotePhaseOneTempBuffer(temporary);
    raw.imgdata.rawdata.raw_image = static_cast<unsigned short*>(raw.imgdata.rawdata.raw_alloc);
  }
  EXPECT_EQ(g_released, 1);
}

}  // namespace
}  // namespace vell

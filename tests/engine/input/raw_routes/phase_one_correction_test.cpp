#include "engine/input/raw_routes/phase_one_correction.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

TEST(PhaseOneCorrection, OtherFilesAreRefusedAndParametersAreFixed) {
  const testing::TemporaryFolder scratch("vell-phase-one");
  const auto path = scratch / "capture.dng";
  ASSERT_TRUE(testing::WriteSyntheticDng(path.string(), testing::SyntheticDngOptions{}));
  auto decoder = RegionalRawDecoder::Create();
  ASSERT_EQ(decoder->processor().open_file(path.c_str()), LIBRAW_SUCCESS);
  ASSERT_EQ(decoder->processor().unpack(), LIBRAW_SUCCESS);
  std::string reason;
  EXPECT_FALSE(ApplyPhaseOneCorrection(*decoder, &reason));
  EXPECT_EQ(reason, "not_compressed_phase_one_mosaic");
  EXPECT_NE(decoder->processor().imgdata.rawdata.raw_image, nullptr);

  ConfigurePhaseOneProcessing(*decoder, {1.0f, 0.5f, 0.75f, 0.0f}, 3);
  const auto& params = decoder->processor().imgdata.params;
  EXPECT_EQ(params.user_qual, 3);
  EXPECT_FLOAT_EQ(params.user_mul[3], 0.5f);  // the second gain stands in for a missing fourth
  EXPECT_EQ(params.output_bps, 16);
  EXPECT_EQ(params.output_color, 0);
  EXPECT_EQ(params.user_flip, 0);
  EXPECT_EQ(params.half_size, 0);
}

}  // namespace
}  // namespace vell

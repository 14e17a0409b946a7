#include "engine/input/camera/dng_camera_matrix.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/input/camera/linear_output_profile.h"
#include "engine/input/raw/raw_decode_context.h"

namespace vell {
namespace {

constexpr double kD50X = 0.3457 / 0.3585;
constexpr double kD50Z = (1.0 - 0.3457 - 0.3585) / 0.3585;

std::array<float, 9> ToFloat(const Matrix3d& m) {
  std::array<float, 9> f{};
  for (std::size_t i = 0; i < 9; ++i) f[i] = static_cast<float>(m[i]);
  return f;
}

std::array<double, 3> Apply(const Matrix3d& m, const std::array<double, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// An asymmetric camera: M maps camera RGB to XYZ with every entry distinct.
const Matrix3d kCameraToXyz{0.61, 0.27, 0.08, 0.22, 0.74, 0.04, 0.03, 0.11, 0.69};

TEST(DngCameraMatrix, InversionConventions) {
  const Matrix3d a{2, 1, 0, 0, 1, 3, 1, 0, 1};
  const SolvedMatrix inverse = InvertMatrix3x3(a);
  ASSERT_TRUE(inverse.valid);
  const Matrix3d product = MultiplyMatrix3(a, inverse.matrix);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[static_cast<std::size_t>(i)], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
  // a x (1, 0, 0) is the first column, not the first row.
  EXPECT_EQ(Apply(a, {1, 0, 0}), (std::array<double, 3>{2, 0, 1}));
  const Matrix3d singular{1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_FALSE(InvertMatrix3x3(singular).valid);
  EXPECT_EQ(InvertMatrix3(singular), (Matrix3d{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(DngCameraMatrix, ColorMatrixAtD50GivesWhiteBalancedCameraToXyz) {
  const Matrix3d colorMatrix = InvertMatrix3(kCameraToXyz);  // XYZ -> camera
  const std::array<double, 3> neutral = Apply(colorMatrix, {kD50X, 1.0, kD50Z});
  const double largest = std::max({neutral[0], neutral[1], neutral[2]});
  DngColorData data;
  data.hasColorMatrix1 = true;
  data.illuminant1 = 23;  // D50
  data.colorMatrix1 = ToFloat(colorMatrix);
  data.cameraNeutral = {static_cast<float>(neutral[0] / largest), static_cast<float>(neutral[1] / largest),
                        static_cast<float>(neutral[2] / largest)};
  data.valid = true;
  const SolvedMatrix solved = SolveDngCameraMatrix(data);
  ASSERT_TRUE(solved.valid);
  // The result takes white-balanced camera RGB (camera / neutral) to XYZ:
  // M x diag(neutral), up to the scale that maps camera white to D50 white.
  const std::array<double, 3> white = Apply(solved.matrix, {1, 1, 1});
  EXPECT_NEAR(white[0], 0.9642, 2e-3);
  EXPECT_NEAR(white[1], 1.0, 2e-3);
  EXPECT_NEAR(white[2], 0.8249, 2e-3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * 3 + c);
      EXPECT_NEAR(solved.matrix[i], kCameraToXyz[i] * neutral[static_cast<std::size_t>(c)], 2e-3) << r << "," << c;
    }
  }
}

TEST(DngCameraMatrix, ForwardMatrixIsReturnedWhenItMapsWhiteToD50) {
  // Rows scaled so that forward x (1, 1, 1) is the D50 white.
  Matrix3d forward = kCameraToXyz;
  const double target[3] = {0.9642, 1.0, 0.8249};
  for (int r = 0; r < 3; ++r) {
    const std::size_t row = static_cast<std::size_t>(r * 3);
    const double sum = forward[row] + forward[row + 1] + forward[row + 2];
    for (std::size_t c = 0; c < 3; ++c) forward[row + c] *= target[r] / sum;
  }
  DngColorData data;
  data.hasColorMatrix1 = true;
  data.hasForwardMatrix1 = true;
  data.illuminant1 = 21;
  data.colorMatrix1 = ToFloat(InvertMatrix3(kCameraToXyz));
  data.forwardMatrix1 = ToFloat(forward);
  data.cameraNeutral = {0.5f, 1.0f, 0.8f};
  data.valid = true;
  const SolvedMatrix solved = SolveDngCameraMatrix(data);
  ASSERT_TRUE(solved.valid);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(solved.matrix[i], forward[i], 1e-3) << i;
}

TEST(DngCameraMatrix, SingularColorMatrixIsInvalidNotIdentity) {
  DngColorData data;
  data.hasColorMatrix1 = true;
  data.colorMatrix1 = {1, 2, 3, 2, 4, 6, 1, 1, 1};
  data.cameraNeutral = {1, 1, 1};
  data.valid = true;
  EXPECT_FALSE(SolveDngCameraMatrix(data).valid);
  data.colorMatrix1 = ToFloat(InvertMatrix3(kCameraToXyz));
  data.cameraNeutral = {1, 0, 1};
  EXPECT_FALSE(SolveDngCameraMatrix(data).valid);
  data.cameraNeutral = {1, 1, 1};
  data.hasColorMatrix1 = false;
  EXPECT_FALSE(SolveDngCameraMatrix(data).valid);
}

TEST(DngCameraMatrix, InterpolationByTemperature) {
  EXPECT_NEAR(CorrelatedColorTemperature(0.3127, 0.3290), 6504, 15);
  EXPECT_NEAR(CorrelatedColorTemperature(0.4476, 0.4074), 2856, 15);
  DngColorData data;
  data.hasColorMatrix1 = data.hasColorMatrix2 = true;
  data.illuminant1 = 17;  // A, 2850 K
  data.illuminant2 = 21;  // D65, 6500 K
  data.colorMatrix1.fill(1.0f);
  data.colorMatrix2.fill(3.0f);
  EXPECT_DOUBLE_EQ(InterpolateDngColorMatrix(data, 0.5267, 0.4133)[0], 1.0);  // about 2000 K, below T1
  EXPECT_DOUBLE_EQ(InterpolateDngColorMatrix(data, 0.28, 0.29)[0], 3.0);      // above T2
  const double t = CorrelatedColorTemperature(0.3457, 0.3585);
  const double w = (1 / t - 1 / 6500.0) / (1 / 2850.0 - 1 / 6500.0);
  EXPECT_NEAR(InterpolateDngColorMatrix(data, 0.3457, 0.3585)[4], w * 1 + (1 - w) * 3, 1e-12);
  data.illuminant2 = 0;  // no temperature: all of set 1
  EXPECT_DOUBLE_EQ(InterpolateDngColorMatrix(data, 0.3457, 0.3585)[4], 1.0);
  data.hasColorMatrix1 = false;
  EXPECT_DOUBLE_EQ(InterpolateDngColorMatrix(data, 0.3457, 0.3585)[4], 3.0);
}

TEST(LinearOutputProfile, SlotsAreBuiltOnceAndShared) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  const RawDecodeContext copy = context;
  auto first = BuildLinearOutputProfile(*context.transformCache, kLinearSrgbSlot);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(BuildLinearOutputProfile(*copy.transformCache, kLinearSrgbSlot), first);
  auto rec2020 = BuildLinearOutputProfile(*copy.transformCache, kLinearRec2020Slot);
  ASSERT_NE(rec2020, nullptr);
  EXPECT_NE(rec2020, first);
  EXPECT_EQ(BuildLinearOutputProfile(*copy.transformCache, 2), nullptr);
}

}  // namespace
}  // namespace vell

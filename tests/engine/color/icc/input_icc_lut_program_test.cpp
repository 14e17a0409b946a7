#include "engine/color/icc/input_icc_lut_program.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

std::vector<float> IdentityCube(std::uint32_t n) {
  std::vector<float> table;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      for (std::uint32_t k = 0; k < n; ++k) {
        table.push_back(static_cast<float>(i) / static_cast<float>(n - 1));
        table.push_back(static_cast<float>(j) / static_cast<float>(n - 1) * 0.5f);
        table.push_back(static_cast<float>(k) / static_cast<float>(n - 1) * 0.25f);
      }
    }
  }
  return table;
}

TEST(InputIccLutProgram, OneCubeOfTheTableUnderTheInputProfileName) {
  const std::vector<float> table = IdentityCube(17);
  for (std::int32_t language : {kGpuLanguageMetal, kGpuLanguageHlsl}) {
    const GpuShaderProgram program = BuildInputIccLutProgram(table, 17, language);
    ASSERT_TRUE(program.valid) << language;
    EXPECT_EQ(program.language, language);
    EXPECT_EQ(program.functionName, "InputProfile");
    EXPECT_NE(program.shaderText.find("InputProfile"), std::string::npos);
    ASSERT_EQ(program.textures.size(), 1u);
    const GpuShaderTexture& cube = program.textures[0];
    EXPECT_TRUE(cube.is3D);
    EXPECT_EQ(cube.width, 17u);
    EXPECT_EQ(cube.textureName.rfind("input_icc_", 0), 0u) << cube.textureName;
    ASSERT_EQ(cube.values.size(), table.size());
    // The far corner holds the image of white.
    EXPECT_FLOAT_EQ(cube.values[cube.values.size() - 3], 1.0f);
    EXPECT_FLOAT_EQ(cube.values[cube.values.size() - 2], 0.5f);
    EXPECT_FLOAT_EQ(cube.values[cube.values.size() - 1], 0.25f);
  }
  EXPECT_FALSE(BuildInputIccLutProgram(table, 17, kGpuLanguageOpenCl).valid);
  EXPECT_FALSE(BuildInputIccLutProgram(table, 33, kGpuLanguageMetal).valid);
}

}  // namespace
}  // namespace vell

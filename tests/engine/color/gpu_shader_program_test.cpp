#include "engine/color/gpu_shader_program.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_transform.h"

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

TEST(GpuShaderProgram, ProcessorWithoutTables) {
  auto t = CreateOcioColorSpaceTransform(kConfig, "ACEScg", "ACES2065-1");
  const GpuShaderProgram p = ExtractOcioGpuShader(t->processor, "OCIOConvert", "ocio_csc_", kGpuLanguageMetal);
  EXPECT_TRUE(p.valid);
  EXPECT_TRUE(p.textures.empty());
  EXPECT_EQ(p.functionName, "OCIOConvert");
  EXPECT_NE(p.shaderText.find("OCIOConvert"), std::string::npos);
  EXPECT_EQ(p.sourceText, p.shaderText);
  EXPECT_EQ(p.language, kGpuLanguageMetal);
  EXPECT_FALSE(p.sourceGain);
  EXPECT_FALSE(p.strictFloat);
  EXPECT_TRUE(p.key.empty());
}

TEST(GpuShaderProgram, LutViewListsItsTablesThreeDimensionalFirst) {
  auto t = BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kodak 2383 (Rec.709)");
  const GpuShaderProgram p = ExtractOcioGpuShader(t->processor, "OCIODisplay", "ocio_view_", kGpuLanguageMetal);
  ASSERT_TRUE(p.valid);
  ASSERT_FALSE(p.textures.empty());
  const GpuShaderTexture& cube = p.textures.front();
  EXPECT_TRUE(cube.is3D);
  EXPECT_EQ(cube.width, 33u);
  EXPECT_EQ(cube.height, 33u);
  EXPECT_EQ(cube.depth, 33u);
  EXPECT_EQ(cube.channels, 3u);
  EXPECT_TRUE(cube.linear);
  EXPECT_EQ(cube.values.size(), 33u * 33u * 33u * 3u);
  EXPECT_EQ(cube.textureName.rfind("ocio_view_", 0), 0u) << cube.textureName;
  bool seen2D = false;
  std::set<std::uint32_t> bindings;
  for (const GpuShaderTexture& tex : p.textures) {
    if (!tex.is3D) seen2D = true;
    EXPECT_FALSE(tex.is3D && seen2D) << "3D tables come first";
    EXPECT_TRUE(bindings.insert(tex.binding).second) << "binding reused";
    EXPECT_EQ(tex.values.size(), std::size_t(tex.width) * tex.height * tex.depth * tex.channels);
    EXPECT_NE(p.shaderText.find(tex.textureName), std::string::npos);
    EXPECT_GE(tex.height, 1u);
  }
  const GpuShaderProgram hlsl = ExtractOcioGpuShader(t->processor, "OCIODisplay", "ocio_view_", kGpuLanguageHlsl);
  EXPECT_EQ(hlsl.language, kGpuLanguageHlsl);
  EXPECT_NE(hlsl.shaderText, p.shaderText);
}

TEST(GpuShaderProgram, IdentityAndFailure) {
  auto handle = OpenOcioConfigHandle(kConfig, "ADX10");
  const GpuShaderProgram id = ExtractIdentityOcioGpuShader(*handle, "OCIOCineonCode", "cineon_", kGpuLanguageMetal);
  EXPECT_TRUE(id.valid);
  EXPECT_EQ(id.functionName, "OCIOCineonCode");
  EXPECT_TRUE(id.textures.empty());

  const GpuShaderProgram none = ExtractOcioGpuShader(nullptr, "F", "p_", kGpuLanguageHlsl);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.language, 0);
  EXPECT_TRUE(none.shaderText.empty());
  EXPECT_TRUE(none.functionName.empty());
  EXPECT_TRUE(none.textures.empty());
}

}  // namespace
}  // namespace vell

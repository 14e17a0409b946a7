#include "engine/film/spectral/spectral_shader_source.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/density/film_curve_tables.h"
#include "project/records/spectral_lut.h"
#include "tests/support/engine/spectral_lut_fixture.h"

namespace vell {
namespace {

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A table whose smallest value is 0 and largest 1 (span 1), with exactly
// representable density bounds.
struct SmallTable {
  SpectralLut lut;
  std::vector<float> table;
};

SmallTable Small(int version, int edge) {
  SmallTable small{testing::SpectralLutShell(version, edge), {}};
  small.lut.densityLow = {0.5, 0.25, 0.125};
  small.lut.densityHigh = {2.5, 2.25, 3.125};
  small.table.assign(static_cast<std::size_t>(edge) * edge * edge * 3, 0.5f);
  small.table[0] = 0.0f;
  small.table[1] = 1.0f;
  return small;
}

AdjustmentToneParams Adjust(bool curves) {
  AdjustmentToneParams adjust;
  adjust.identity = 0;
  adjust.densityOffset = {0.5f, -0.25f, 0.0f};
  adjust.densityGainFactor = 2.0f;
  adjust.densityCurveActive = curves ? 1 : 0;
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t i = 0; i < 256; ++i) adjust.curveTables[t][i] = static_cast<float>(t * 1000 + i);
  }
  return adjust;
}

TEST(SpectralShaderSource, MetalFormOfEveryPieceIsWrittenAsSpecifiedText) {
  const SmallTable small = Small(2, 3);
  const AdjustmentToneParams adjust = Adjust(true);
  GpuShaderProgram program;
  GenerateSpectralShader(program, small.lut, small.table, &adjust, kGpuLanguageMetal, 1);
  const std::string expected =
      "float spectral_curve(texture1d<float> spectral_curves, int offset, float density) {\n"
      "float bounded = clamp((density - 0.00000000000000000e+00) / 1.00000000000000000e+00, 0.0, 1.0);\n"
      "float position = bounded * 255.0;\nint index = min(int(position), 254);\nfloat t = position - "
      "float(index);\n"
      "float mapped = spectral_curves.read(uint(offset + index), 0).r * (1.0-t) + spectral_curves.read(uint(offset "
      "+ index+1), 0).r * t;\n"
      "return density + (mapped-bounded) * 1.00000000000000000e+00;\n}\n"
      "float4 OCIODisplay(texture3d<float> spectral_cube, sampler spectral_sampler, texture1d<float> "
      "spectral_curves, sampler spectral_curve_sampler, texture2d<float> spectral_neutral, sampler "
      "spectral_neutral_sampler, float4 pixel) {\n"
      "float3 low = float3(5.00000000000000000e-01,2.50000000000000000e-01,1.25000000000000000e-01);\n"
      "float3 span = float3(2.00000000000000000e+00,2.00000000000000000e+00,3.00000000000000000e+00);\n"
      "float3 p = clamp((-log10(max(pixel.rgb, float3(1e-30,1e-30,1e-30))) - low) / span, 0.0, 1.0) * 2.0;\n"
      "int3 lo = min(int3(floor(p)), int3(1,1,1));\nfloat3 f = p - float3(lo);\nfloat3 value = "
      "float3(0.0,0.0,0.0);\n"
      "int3 order = int3(0,1,2);\n"
      "if(f[order[0]] < f[order[1]]) { int t=order[0]; order[0]=order[1]; order[1]=t; }\n"
      "if(f[order[1]] < f[order[2]]) { int t=order[1]; order[1]=order[2]; order[2]=t; }\n"
      "if(f[order[0]] < f[order[1]]) { int t=order[0]; order[0]=order[1]; order[1]=t; }\n"
      "int3 i1=int3(order.x==0?1:0,order.x==1?1:0,order.x==2?1:0);\n"
      "int3 i2=int3(order.z==0?0:1,order.z==1?0:1,order.z==2?0:1);\n"
      "float3 v0 = spectral_cube.read(uint3(lo + int3(0,0,0)), 0).rgb;\n"
      "float3 v1 = spectral_cube.read(uint3(lo + i1), 0).rgb;\n"
      "float3 v2 = spectral_cube.read(uint3(lo + i2), 0).rgb;\n"
      "float3 v3 = spectral_cube.read(uint3(lo + int3(1,1,1)), 0).rgb;\n"
      "value = (1.0-f[order[0]])*v0 + (f[order[0]]-f[order[1]])*v1 + (f[order[1]]-f[order[2]])*v2 + "
      "f[order[2]]*v3;\n"
      "float axis = 0.2126 * value.r + 0.7152 * value.g + 0.0722 * value.b;\nfloat delta = "
      "spectral_curve(spectral_curves, 0, axis) - axis;\nvalue += delta;\n"
      "value.r = spectral_curve(spectral_curves, 256, value.r);\n"
      "value.g = spectral_curve(spectral_curves, 512, value.g);\n"
      "value.b = spectral_curve(spectral_curves, 768, value.b);\n"
      "float3 adx = (value * 500.0 + 95.0) / 1023.0;\n"
      "float median = max(min(adx.r, adx.g), min(max(adx.r, adx.g), adx.b));\n"
      "float position = clamp(median, 0.0, 1.0) * 65535.0;\nint loIndex = int(position);\nint hiIndex = "
      "min(loIndex + 1, 65535);\n"
      "float deltaLo = spectral_neutral.read(uint2(loIndex % 256, loIndex / 256), 0).r;\nfloat deltaHi = "
      "spectral_neutral.read(uint2(hiIndex % 256, hiIndex / 256), 0).r;\nadx += deltaLo + (position - "
      "float(loIndex)) * (deltaHi-deltaLo);\n"
      "adx = (((adx * 1023.0 - 95.0) / 500.0 + "
      "float3(5.00000000000000000e-01,-2.50000000000000000e-01,0.00000000000000000e+00)) * "
      "2.00000000000000000e+00 * 500.0 + 95.0) / 1023.0;\n"
      "return float4(adx, pixel.a);\n}\n";
  EXPECT_EQ(program.shaderText, expected);
  EXPECT_EQ(program.sourceText, expected);
  EXPECT_EQ(program.valid, 1);
  EXPECT_EQ(program.sourceGain, 0);
  EXPECT_EQ(program.strictFloat, 1);
  EXPECT_EQ(program.language, kGpuLanguageMetal);
  EXPECT_EQ(program.functionName, "OCIODisplay");
  EXPECT_TRUE(program.key.empty());

  // Cube, curves and neutral table at bindings 0, 1, 2, each read texel by
  // texel.
  ASSERT_EQ(program.textures.size(), 3u);
  const GpuShaderTexture& cube = program.textures[0];
  EXPECT_EQ(cube.textureName, "spectral_cube");
  EXPECT_EQ(cube.samplerName, "spectral_sampler");
  EXPECT_EQ(cube.is3D, 1);
  EXPECT_EQ(cube.is1D, 0);
  EXPECT_EQ(cube.width, 3u);
  EXPECT_EQ(cube.height, 3u);
  EXPECT_EQ(cube.depth, 3u);
  EXPECT_EQ(cube.channels, 3u);
  EXPECT_EQ(cube.binding, 0u);
  EXPECT_EQ(cube.values, small.table);
  const GpuShaderTexture& curves = program.textures[1];
  EXPECT_EQ(curves.textureName, "spectral_curves");
  EXPECT_EQ(curves.samplerName, "spectral_curve_sampler");
  EXPECT_EQ(curves.is3D, 0);
  EXPECT_EQ(curves.is1D, 1);
  EXPECT_EQ(curves.width, 1024u);
  EXPECT_EQ(curves.height, 1u);
  EXPECT_EQ(curves.depth, 1u);
  EXPECT_EQ(curves.channels, 1u);
  EXPECT_EQ(curves.binding, 1u);
  ASSERT_EQ(curves.values.size(), 1024u);
  EXPECT_EQ(curves.values[0], 0.0f);
  EXPECT_EQ(curves.values[255], 255.0f);
  EXPECT_EQ(curves.values[256], 1000.0f);
  EXPECT_EQ(curves.values[1023], 3255.0f);
  const GpuShaderTexture& neutral = program.textures[2];
  EXPECT_EQ(neutral.textureName, "spectral_neutral");
  EXPECT_EQ(neutral.samplerName, "spectral_neutral_sampler");
  EXPECT_EQ(neutral.is3D, 0);
  EXPECT_EQ(neutral.is1D, 0);
  EXPECT_EQ(neutral.width, 256u);
  EXPECT_EQ(neutral.height, 256u);
  EXPECT_EQ(neutral.depth, 1u);
  EXPECT_EQ(neutral.channels, 1u);
  EXPECT_EQ(neutral.binding, 2u);
  const FilmCurveModel& model = NeutralInverseModelId(1);
  ASSERT_EQ(neutral.values.size(), model.lutCount);
  EXPECT_EQ(neutral.values[12345], model.lut[12345]);
  for (const GpuShaderTexture& texture : program.textures) EXPECT_EQ(texture.linear, 0) << texture.textureName;
}

TEST(SpectralShaderSource, WithoutAdjustmentsOrFilmCurveOnlyTheConversionIsWritten) {
  const SmallTable small = Small(2, 3);
  GpuShaderProgram program;
  GenerateSpectralShader(program, small.lut, small.table, nullptr, kGpuLanguageMetal, 0);
  const std::string head =
      "float4 OCIODisplay(texture3d<float> spectral_cube, sampler spectral_sampler, float4 pixel) {\n";
  EXPECT_EQ(program.shaderText.rfind(head, 0), 0u) << program.shaderText;
  ASSERT_EQ(program.textures.size(), 1u);
  EXPECT_EQ(program.textures[0].textureName, "spectral_cube");
  for (const char* absent : {"Texture3D", "spectral_curve", "axis", "median", "adx = ((("}) {
    EXPECT_EQ(program.shaderText.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(program.shaderText.find("return float4(adx, pixel.a);\n}\n"), std::string::npos);
}

TEST(SpectralShaderSource, TexturesFollowTheAdjustmentsAndTheFilmCurve) {
  const SmallTable small = Small(2, 3);
  AdjustmentToneParams identityWithCurves = Adjust(true);
  identityWithCurves.identity = 1;
  const AdjustmentToneParams curves = Adjust(true);
  const AdjustmentToneParams plain = Adjust(false);
  struct Case {
    const char* name;
    const AdjustmentToneParams* adjust;
    int mode;
    std::vector<std::string> textures;  // in order, with bindings 0, 1, ...
    bool curveText;
    bool adjustText;
  };
  const std::vector<Case> cases = {
      {"identity with the curve flag", &identityWithCurves, 0, {"spectral_cube"}, false, false},
      {"offsets and gain only", &plain, 0, {"spectral_cube"}, false, true},
      {"curves", &curves, 0, {"spectral_cube", "spectral_curves"}, true, true},
      {"neutral only", nullptr, 1, {"spectral_cube", "spectral_neutral"}, false, false},
      {"curves and neutral", &curves, 1, {"spectral_cube", "spectral_curves", "spectral_neutral"}, true, true},
      {"film curve mode without a table", &curves, 2, {"spectral_cube", "spectral_curves"}, true, true},
  };
  for (const Case& c : cases) {
    GpuShaderProgram program;
    GenerateSpectralShader(program, small.lut, small.table, c.adjust, kGpuLanguageMetal, c.mode);
    ASSERT_EQ(program.textures.size(), c.textures.size()) << c.name;
    for (std::size_t i = 0; i < c.textures.size(); ++i) {
      EXPECT_EQ(program.textures[i].textureName, c.textures[i]) << c.name;
      EXPECT_EQ(program.textures[i].binding, i) << c.name;
    }
    EXPECT_EQ(program.shaderText.find("spectral_curve(") != std::string::npos, c.curveText) << c.name;
    EXPECT_EQ(program.shaderText.find("adx = (((") != std::string::npos, c.adjustText) << c.name;
  }
}

TEST(SpectralShaderSource, TableSizeAndVersionShapeTheLookup) {
  // N = 65: the factor 64 and the limits 63.
  const SmallTable big = Small(2, 65);
  GpuShaderProgram program;
  GenerateSpectralShader(program, big.lut, big.table, nullptr, kGpuLanguageMetal, 0);
  EXPECT_NE(program.shaderText.find(", 0.0, 1.0) * 64.0;\n"), std::string::npos);
  EXPECT_NE(program.shaderText.find("int3 lo = min(int3(floor(p)), int3(63,63,63));\n"), std::string::npos);
  EXPECT_EQ(program.textures[0].width, 65u);

  // Version 1: the eight trilinear corners and no axis order.
  const SmallTable trilinear = Small(1, 3);
  GenerateSpectralShader(program, trilinear.lut, trilinear.table, nullptr, kGpuLanguageMetal, 0);
  EXPECT_EQ(Count(program.shaderText, "value += "), 8u);
  EXPECT_EQ(program.shaderText.find("order"), std::string::npos);
  EXPECT_NE(program.shaderText.find("value += spectral_cube.read(uint3(lo + int3(0,0,0)), 0).rgb * (1.0-f.x) * "
                                    "(1.0-f.y) * (1.0-f.z);\nvalue += spectral_cube.read(uint3(lo + int3(1,0,0)), "
                                    "0).rgb * f.x * (1.0-f.y) * (1.0-f.z);\n"),
            std::string::npos);
  EXPECT_NE(program.shaderText.find("value += spectral_cube.read(uint3(lo + int3(1,1,1)), 0).rgb * f.x * f.y * "
                                    "f.z;\nfloat3 adx"),
            std::string::npos);
}

TEST(SpectralShaderSource, AFlatTableWritesTheSmallestCurveSpan) {
  SmallTable flat = Small(2, 2);
  flat.table.assign(flat.table.size(), 0.75f);
  const AdjustmentToneParams curves = Adjust(true);
  GpuShaderProgram program;
  GenerateSpectralShader(program, flat.lut, flat.table, &curves, kGpuLanguageMetal, 0);
  EXPECT_EQ(Count(program.shaderText, "9.99999997475242708e-07"), 2u);
  EXPECT_NE(program.shaderText.find("float bounded = clamp((density - 7.50000000000000000e-01) / "
                                    "9.99999997475242708e-07, 0.0, 1.0);\n"),
            std::string::npos);
}

TEST(SpectralShaderSource, AFilmCurveOfAnotherSizeIsRefusedAndTheProgramKept) {
  const SmallTable small = Small(2, 3);
  const std::vector<float> values(1024, 0.0f);
  FilmCurveModel odd;
  odd.lut = values.data();
  odd.lutCount = values.size();
  GpuShaderProgram program;
  program.functionName = "kept";
  try {
    GenerateSpectralShaderWithCurve(program, small.lut, small.table, nullptr, kGpuLanguageMetal, odd);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "spectral_neutral_curve_size");
  }
  EXPECT_EQ(program.functionName, "kept");
  EXPECT_EQ(program.valid, 0);
}

TEST(SpectralShaderSource, HlslStyleFormDeclaresResourcesAndLoadsTexels) {
  const SmallTable small = Small(2, 3);
  const AdjustmentToneParams curves = Adjust(true);
  for (const std::int32_t language : {kGpuLanguageHlsl, 7}) {
    GpuShaderProgram program;
    GenerateSpectralShader(program, small.lut, small.table, &curves, language, 1);
    const std::string& s = program.shaderText;
    EXPECT_EQ(program.language, language);
    EXPECT_EQ(s.rfind("Texture3D spectral_cube;\nSamplerState spectral_sampler;\nTexture1D spectral_curves;\n"
                      "SamplerState spectral_curve_sampler;\nTexture2D spectral_neutral;\nSamplerState "
                      "spectral_neutral_sampler;\nfloat spectral_curve(int offset, float density) {\n",
                      0),
              0u);
    EXPECT_NE(s.find("spectral_curves.Load(int2(offset + index, 0)).r * (1.0-t) + "
                     "spectral_curves.Load(int2(offset + index+1, 0)).r * t;\n"),
              std::string::npos);
    EXPECT_NE(s.find("float4 OCIODisplay(float4 pixel) {\n"), std::string::npos);
    EXPECT_NE(s.find("float3 v1 = spectral_cube.Load(int4(lo + i1, 0)).rgb;\n"), std::string::npos);
    EXPECT_NE(s.find("float delta = spectral_curve(0, axis) - axis;\n"), std::string::npos);
    EXPECT_NE(s.find("float deltaLo = spectral_neutral.Load(int3(loIndex % 256, loIndex / 256, 0)).r;\n"),
              std::string::npos);
  }
}

TEST(SpectralShaderSource, OpenClFormUsesImagesFloatLiteralsAndArrays) {
  const SmallTable small = Small(2, 3);
  const AdjustmentToneParams curves = Adjust(true);
  GpuShaderProgram program;
  GenerateSpectralShader(program, small.lut, small.table, &curves, kGpuLanguageOpenCl, 1);
  const std::string& s = program.shaderText;
  EXPECT_EQ(program.language, kGpuLanguageOpenCl);
  EXPECT_EQ(s.rfind("float spectral_curve(image1d_t spectral_curves, sampler_t spectral_curve_sampler, int offset, "
                    "float density) {\n",
                    0),
            0u);
  EXPECT_NE(s.find("float4 OCIODisplay(image3d_t spectral_cube, sampler_t spectral_sampler, image1d_t "
                   "spectral_curves, sampler_t spectral_curve_sampler, image2d_t spectral_neutral, sampler_t "
                   "spectral_neutral_sampler, float4 pixel) {\n"),
            std::string::npos);
  EXPECT_NE(s.find("float3 low = (float3)(5.00000000000000000e-01f,2.50000000000000000e-01f,"
                   "1.25000000000000000e-01f);\n"),
            std::string::npos);
  EXPECT_NE(s.find("int order[3] = {0,1,2};\n"), std::string::npos);
  EXPECT_NE(s.find("if(fs[order[0]] < fs[order[1]]) {"), std::string::npos);
  EXPECT_NE(s.find("float3 v1 = read_imagef(spectral_cube, spectral_sampler, (int4)(lo + i1, 0)).xyz;\n"),
            std::string::npos);
  EXPECT_NE(s.find("read_imagef(spectral_neutral, spectral_neutral_sampler, (int2)(loIndex % 256, loIndex / "
                   "256)).x"),
            std::string::npos);
  EXPECT_NE(s.find("return (float4)(adx, pixel.w);\n}\n"), std::string::npos);
  // No double constants and no vector subscripts.
  EXPECT_EQ(s.find("f[order"), std::string::npos);
  EXPECT_EQ(s.find(".rgb"), std::string::npos);
  EXPECT_EQ(s.find(" 1.0)"), std::string::npos);
  EXPECT_EQ(s.find("500.0 "), std::string::npos);
}

}  // namespace
}  // namespace vell

#include "engine/film/spectral/spectral_shader_source.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/film_reasons.h"
#include "project/records/spectral_lut.h"

namespace vell {
namespace {

enum class Form { kMetal, kHlsl, kOpenCl };

Form FormOf(std::int32_t language) {
  if (language == kGpuLanguageMetal) return Form::kMetal;
  if (language == kGpuLanguageOpenCl) return Form::kOpenCl;
  return Form::kHlsl;
}

// Scientific notation with 17 digits after the point and an exponent of at
// least two digits, independent of the locale; floats are widened first.
std::string Number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 17);
  return std::string(buffer, result.ptr);
}

// The spelling of one text form.
class Writer {
 public:
  explicit Writer(Form form) : form_(form) {}

  bool cl() const { return form_ == Form::kOpenCl; }

  // A floating-point constant: the number, with the OpenCL float suffix.
  std::string F(double value) const { return Number(value) + (cl() ? "f" : ""); }
  // A literal written as text ("0.0", "1e-30"), with the suffix.
  std::string L(const char* literal) const { return std::string(literal) + (cl() ? "f" : ""); }
  // An integer written as a float constant ("64.0").
  std::string I(int value) const { return std::to_string(value) + L(".0"); }
  std::string Float3() const { return cl() ? "(float3)(" : "float3("; }
  std::string Int3() const { return cl() ? "(int3)(" : "int3("; }
  // Component names of float3 and float4 values.
  const char* X() const { return cl() ? "x" : "r"; }
  const char* Y() const { return cl() ? "y" : "g"; }
  const char* Z() const { return cl() ? "z" : "b"; }
  const char* W() const { return cl() ? "w" : "a"; }
  const char* Rgb() const { return cl() ? "xyz" : "rgb"; }
  std::string ToInt(const std::string& x) const { return cl() ? "(int)(" + x + ")" : "int(" + x + ")"; }
  std::string ToFloat(const std::string& x) const { return cl() ? "(float)(" + x + ")" : "float(" + x + ")"; }

  // Texel fetches of the cube (offset from lo), the curves and the neutral
  // table.
  std::string Cube(const std::string& offset) const {
    switch (form_) {
      case Form::kMetal:
        return "spectral_cube.read(uint3(lo + " + offset + "), 0).rgb";
      case Form::kHlsl:
        return "spectral_cube.Load(int4(lo + " + offset + ", 0)).rgb";
      case Form::kOpenCl:
        return "read_imagef(spectral_cube, spectral_sampler, (int4)(lo + " + offset + ", 0)).xyz";
    }
    return {};
  }
  std::string Curve(const std::string& x) const {
    switch (form_) {
      case Form::kMetal:
        return "spectral_curves.read(uint(offset + " + x + "), 0).r";
      case Form::kHlsl:
        return "spectral_curves.Load(int2(offset + " + x + ", 0)).r";
      case Form::kOpenCl:
        return "read_imagef(spectral_curves, spectral_curve_sampler, offset + " + x + ").x";
    }
    return {};
  }
  std::string Neutral(const std::string& x) const {
    switch (form_) {
      case Form::kMetal:
        return "spectral_neutral.read(uint2(" + x + " % 256, " + x + " / 256), 0).r";
      case Form::kHlsl:
        return "spectral_neutral.Load(int3(" + x + " % 256, " + x + " / 256, 0)).r";
      case Form::kOpenCl:
        return "read_imagef(spectral_neutral, spectral_neutral_sampler, (int2)(" + x + " % 256, " + x + " / 256)).x";
    }
    return {};
  }
  // A call of the curve function at table offset `offset`.
  std::string CurveCall(int offset, const std::string& x) const {
    std::string call = "spectral_curve(";
    if (form_ == Form::kMetal) call += "spectral_curves, ";
    if (form_ == Form::kOpenCl) call += "spectral_curves, spectral_curve_sampler, ";
    return call + std::to_string(offset) + ", " + x + ")";
  }
  // The tetrahedral weights' fraction of the axis at sorted place k.
  std::string Sorted(int k) const {
    return std::string(cl() ? "fs" : "f") + "[order[" + std::to_string(k) + "]]";
  }
  // The component k of the axis order.
  std::string Order(int k) const {
    static constexpr std::array<const char*, 3> kSwizzle = {"x", "y", "z"};
    return cl() ? "order[" + std::to_string(k) + "]" : std::string("order.") + kSwizzle[static_cast<std::size_t>(k)];
  }

  Form form() const { return form_; }

 private:
  Form form_;
};

bool CurvesOn(const AdjustmentToneParams* adjust) {
  return adjust != nullptr && (adjust->identity & 1) == 0 && adjust->densityCurveActive == 1;
}

bool AdjustOn(const AdjustmentToneParams* adjust) { return adjust != nullptr && (adjust->identity & 1) == 0; }

GpuShaderTexture Texture(const char* name, const char* sampler, bool is3d, bool is1d, std::uint32_t width,
                         std::uint32_t height, std::uint32_t depth, std::uint32_t channels, std::uint32_t binding) {
  GpuShaderTexture texture;
  texture.textureName = name;
  texture.samplerName = sampler;
  texture.is3D = is3d ? 1 : 0;
  texture.is1D = is1d ? 1 : 0;
  texture.width = width;
  texture.height = height;
  texture.depth = depth;
  texture.channels = channels;
  texture.linear = 0;
  texture.binding = binding;
  return texture;
}

}  // namespace

void GenerateSpectralShader(GpuShaderProgram& program, const SpectralLut& lut, const std::vector<float>& table,
                            const AdjustmentToneParams* adjust, std::int32_t language, int filmCurveMode) {
  GenerateSpectralShaderWithCurve(program, lut, table, adjust, language, NeutralInverseModelId(filmCurveMode));
}

void GenerateSpectralShaderWithCurve(GpuShaderProgram& program, const SpectralLut& lut,
                                     const std::vector<float>& table, const AdjustmentToneParams* adjust,
                                     std::int32_t language, const FilmCurveModel& filmCurve) {
  const bool neutralTable = filmCurve.lut != nullptr && filmCurve.lutCount != 0;
  if (filmCurve.lutCount != 0 && filmCurve.lutCount != kFilmCurveLutCount) {
    throw std::runtime_error(film_reason::kSpectralNeutralCurveSize);
  }
  const Writer w(FormOf(language));
  const Form form = w.form();
  const int n = lut.edge;
  float tMin = 0.0f, tMax = 0.0f;
  if (!table.empty()) {
    const auto [low, high] = std::minmax_element(table.begin(), table.end());
    tMin = *low;
    tMax = *high;
  }
  const float span = std::max(tMax - tMin, 1e-6f);
  const bool curves = CurvesOn(adjust);
  const bool neutral = neutralTable;

  std::string s;
  // 1. Resources of the HLSL-style form.
  if (form == Form::kHlsl) {
    s += "Texture3D spectral_cube;\nSamplerState spectral_sampler;\n";
    if (curves) s += "Texture1D spectral_curves;\nSamplerState spectral_curve_sampler;\n";
    if (neutral) s += "Texture2D spectral_neutral;\nSamplerState spectral_neutral_sampler;\n";
  }
  // 2. The density curve function.
  if (curves) {
    s += "float spectral_curve(";
    if (form == Form::kMetal) s += "texture1d<float> spectral_curves, ";
    if (form == Form::kOpenCl) s += "image1d_t spectral_curves, sampler_t spectral_curve_sampler, ";
    s += "int offset, float density) {\n";
    s += "float bounded = clamp((density - " + w.F(tMin) + ") / " + w.F(span) + ", " + w.L("0.0") + ", " +
         w.L("1.0") + ");\n";
    s += "float position = bounded * " + w.I(255) + ";\nint index = min(" + w.ToInt("position") +
         ", 254);\nfloat t = position - " + w.ToFloat("index") + ";\n";
    s += "float mapped = " + w.Curve("index") + " * (" + w.L("1.0") + "-t) + " + w.Curve("index+1") + " * t;\n";
    s += "return density + (mapped-bounded) * " + w.F(span) + ";\n}\n";
  }
  // 3. The head.
  if (form == Form::kHlsl) {
    s += "float4 OCIODisplay(float4 pixel) {\n";
  } else if (form == Form::kMetal) {
    s += "float4 OCIODisplay(texture3d<float> spectral_cube, sampler spectral_sampler, ";
    if (curves) s += "texture1d<float> spectral_curves, sampler spectral_curve_sampler, ";
    if (neutral) s += "texture2d<float> spectral_neutral, sampler spectral_neutral_sampler, ";
    s += "float4 pixel) {\n";
  } else {
    s += "float4 OCIODisplay(image3d_t spectral_cube, sampler_t spectral_sampler, ";
    if (curves) s += "image1d_t spectral_curves, sampler_t spectral_curve_sampler, ";
    if (neutral) s += "image2d_t spectral_neutral, sampler_t spectral_neutral_sampler, ";
    s += "float4 pixel) {\n";
  }
  // 4. Camera density to table coordinates.
  s += "float3 low = " + w.Float3() + w.F(lut.densityLow[0]) + "," + w.F(lut.densityLow[1]) + "," +
       w.F(lut.densityLow[2]) + ");\n";
  s += "float3 span = " + w.Float3() + w.F(lut.densityHigh[0] - lut.densityLow[0]) + "," +
       w.F(lut.densityHigh[1] - lut.densityLow[1]) + "," + w.F(lut.densityHigh[2] - lut.densityLow[2]) + ");\n";
  const std::string tiny = w.L("1e-30");
  s += "float3 p = clamp((-log10(max(pixel." + std::string(w.Rgb()) + ", " + w.Float3() + tiny + "," + tiny + "," +
       tiny + "))) - low) / span, " + w.L("0.0") + ", " + w.L("1.0") + ") * " + w.I(n - 1) + ";\n";
  const std::string top = std::to_string(n - 2);
  if (w.cl()) {
    s += "int3 lo = min(convert_int3(floor(p)), (int3)(" + top + "," + top + "," + top +
         "));\nfloat3 f = p - convert_float3(lo);\nfloat3 value = (float3)(0.0f,0.0f,0.0f);\n";
  } else {
    s += "int3 lo = min(int3(floor(p)), int3(" + top + "," + top + "," + top +
         "));\nfloat3 f = p - float3(lo);\nfloat3 value = float3(0.0,0.0,0.0);\n";
  }
  // 5. Interpolation.
  if (lut.version == 2) {
    if (w.cl()) {
      s += "int order[3] = {0,1,2};\nfloat fs[3] = {f.x,f.y,f.z};\n";
    } else {
      s += "int3 order = int3(0,1,2);\n";
    }
    static constexpr std::array<std::array<int, 2>, 3> kSwaps = {{{0, 1}, {1, 2}, {0, 1}}};
    for (const auto& [a, b] : kSwaps) {
      const std::string sa = std::to_string(a), sb = std::to_string(b);
      s += "if(" + w.Sorted(a) + " < " + w.Sorted(b) + ") { int t=order[" + sa + "]; order[" + sa + "]=order[" +
           sb + "]; order[" + sb + "]=t; }\n";
    }
    const std::string o0 = w.Order(0), o2 = w.Order(2);
    s += "int3 i1=" + w.Int3() + o0 + "==0?1:0," + o0 + "==1?1:0," + o0 + "==2?1:0);\n";
    s += "int3 i2=" + w.Int3() + o2 + "==0?0:1," + o2 + "==1?0:1," + o2 + "==2?0:1);\n";
    const std::array<std::string, 4> offsets = {w.Int3() + "0,0,0)", "i1", "i2", w.Int3() + "1,1,1)"};
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      s += "float3 v" + std::to_string(k) + " = " + w.Cube(offsets[k]) + ";\n";
    }
    s += "value = (" + w.L("1.0") + "-" + w.Sorted(0) + ")*v0 + (" + w.Sorted(0) + "-" + w.Sorted(1) + ")*v1 + (" +
         w.Sorted(1) + "-" + w.Sorted(2) + ")*v2 + " + w.Sorted(2) + "*v3;\n";
  } else {
    const std::string one = w.L("1.0");
    for (int corner = 0; corner < 8; ++corner) {
      const int x = corner & 1, y = (corner >> 1) & 1, z = (corner >> 2) & 1;
      const std::string offset =
          w.Int3() + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ")";
      s += "value += " + w.Cube(offset) + " * " + (x ? "f.x" : "(" + one + "-f.x)") + " * " +
           (y ? "f.y" : "(" + one + "-f.y)") + " * " + (z ? "f.z" : "(" + one + "-f.z)") + ";\n";
    }
  }
  // 6. Density curves: the master curve on the luminance axis, then each
  // channel's own.
  if (curves) {
    s += "float axis = " + w.L("0.2126") + " * value." + w.X() + " + " + w.L("0.7152") + " * value." + w.Y() +
         " + " + w.L("0.0722") + " * value." + w.Z() + ";\nfloat delta = " + w.CurveCall(0, "axis") +
         " - axis;\nvalue += delta;\n";
    const std::array<const char*, 3> channel = {w.X(), w.Y(), w.Z()};
    for (std::size_t c = 0; c < 3; ++c) {
      const std::string v = std::string("value.") + channel[c];
      s += v + " = " + w.CurveCall(256 * static_cast<int>(c + 1), v) + ";\n";
    }
  }
  // 7. Codes.
  s += "float3 adx = (value * " + w.L("500.0") + " + " + w.L("95.0") + ") / " + w.L("1023.0") + ";\n";
  // 8. The neutral film curve: the offset of the median code.
  if (neutral) {
    const std::string r = std::string("adx.") + w.X(), g = std::string("adx.") + w.Y(),
                      b = std::string("adx.") + w.Z();
    s += "float median = max(min(" + r + ", " + g + "), min(max(" + r + ", " + g + "), " + b + "));\n";
    s += "float position = clamp(median, " + w.L("0.0") + ", " + w.L("1.0") + ") * " + w.L("65535.0") +
         ";\nint loIndex = " + w.ToInt("position") + ";\nint hiIndex = min(loIndex + 1, 65535);\n";
    s += "float deltaLo = " + w.Neutral("loIndex") + ";\nfloat deltaHi = " + w.Neutral("hiIndex") +
         ";\nadx += deltaLo + (position - " + w.ToFloat("loIndex") + ") * (deltaHi-deltaLo);\n";
  }
  // 9. Density offsets and gain.
  if (AdjustOn(adjust)) {
    s += "adx = (((adx * " + w.L("1023.0") + " - " + w.L("95.0") + ") / " + w.L("500.0") + " + " + w.Float3() +
         w.F(adjust->densityOffset[0]) + "," + w.F(adjust->densityOffset[1]) + "," + w.F(adjust->densityOffset[2]) +
         ")) * " + w.F(adjust->densityGainFactor) + " * " + w.L("500.0") + " + " + w.L("95.0") + ") / " +
         w.L("1023.0") + ";\n";
  }
  // 10.
  s += (w.cl() ? "return (float4)(adx, pixel." : "return float4(adx, pixel.") + std::string(w.W()) + ");\n}\n";

  GpuShaderProgram out;
  out.valid = 1;
  out.sourceGain = 0;
  out.strictFloat = 1;
  out.language = language;
  out.shaderText = s;
  out.sourceText = s;
  out.functionName = kSpectralFunctionName;
  const auto edge = static_cast<std::uint32_t>(n);
  out.textures.push_back(Texture(kSpectralCubeTexture, kSpectralCubeSampler, true, false, edge, edge, edge, 3, 0));
  out.textures.back().values = table;
  if (curves) {
    out.textures.push_back(Texture(kSpectralCurvesTexture, kSpectralCurvesSampler, false, true, 1024, 1, 1, 1, 1));
    std::vector<float>& values = out.textures.back().values;
    values.reserve(1024);
    for (const auto& curve : adjust->curveTables) values.insert(values.end(), curve.begin(), curve.end());
  }
  if (neutral) {
    out.textures.push_back(
        Texture(kSpectralNeutralTexture, kSpectralNeutralSampler, false, false, 256, 256, 1, 1, curves ? 2 : 1));
    out.textures.back().values.assign(filmCurve.lut, filmCurve.lut + filmCurve.lutCount);
  }
  program = std::move(out);
}

}  // namespace vell

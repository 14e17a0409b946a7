#include "engine/color/icc/input_icc_shader.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/color/icc/input_icc_transform_context.h"

namespace vell {
namespace {

constexpr double kBlackTolerance = 1e-7;

// Spelling of the three languages where they differ.
struct Dialect {
  const char* suffix;       // after every number
  const char* vec3;         // opening of a float3 value
  const char* vec4;         // opening of a float4 value
  const char* in[4];        // components of the input pixel
  const char* v[3];         // components of the linearised pixel
};

const Dialect& DialectOf(std::int32_t language) {
  static const Dialect kMetalHlsl{"", "float3(", "float4(", {"p.r", "p.g", "p.b", "p.a"}, {"v[0]", "v[1]", "v[2]"}};
  static const Dialect kOpenCl{"f", "(float3)(", "(float4)(", {"p.x", "p.y", "p.z", "p.w"}, {"v.x", "v.y", "v.z"}};
  return language == kGpuLanguageOpenCl ? kOpenCl : kMetalHlsl;
}

// One parametric segment of a TRC: Little CMS type 1 to 5 and g, a, b, c, d,
// e, f.
struct ParametricCurve {
  int type = 0;
  std::array<double, 7> params{};
};

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// This Little CMS has no accessor for the segments of a tone curve, so the
// parameters are read from the tag's stored form: a 'para' tag holds one
// parametric function; a 'curv' tag with no entry is the identity and with
// one entry a pure gamma. Every other form (sampled tables) gives nothing.
std::optional<ParametricCurve> ReadParametricTrc(cmsHPROFILE profile, cmsTagSignature signature) {
  const cmsUInt32Number size = cmsReadRawTag(profile, signature, nullptr, 0);
  if (size < 12 || size > (1u << 20)) return std::nullopt;
  std::vector<std::uint8_t> raw(size);
  if (cmsReadRawTag(profile, signature, raw.data(), size) != size) return std::nullopt;
  ParametricCurve curve;
  const std::uint32_t type = Be32(raw, 0);
  if (type == cmsSigCurveType) {
    const std::uint32_t count = Be32(raw, 8);
    curve.type = 1;
    if (count == 0) {
      curve.params[0] = 1.0;
    } else if (count == 1 && size >= 14) {
      curve.params[0] = ((std::uint32_t{raw[12]} << 8) | raw[13]) / 256.0;
    } else {
      return std::nullopt;
    }
    return curve;
  }
  if (type != cmsSigParametricCurveType) return std::nullopt;
  static constexpr int kCounts[5] = {1, 3, 4, 5, 7};
  const unsigned function = (unsigned{raw[8]} << 8) | raw[9];
  if (function > 4) return std::nullopt;
  const int count = kCounts[function];
  if (size < 12u + 4u * static_cast<unsigned>(count)) return std::nullopt;
  curve.type = static_cast<int>(function) + 1;
  for (int i = 0; i < count; ++i) {
    const auto fixed = static_cast<std::int32_t>(Be32(raw, 12 + 4 * static_cast<std::size_t>(i)));
    curve.params[static_cast<std::size_t>(i)] = fixed / 65536.0;
  }
  return curve;
}

struct CurveText {
  std::string text;
  bool ok = false;
};

// The expression of one segment in x.
CurveText CurveExpression(const ParametricCurve& curve, const Dialect& d) {
  const auto& [g, a, b, c, dd, e, f] = curve.params;
  for (double p : curve.params) {
    if (!std::isfinite(p)) return {};
  }
  auto n = [&](double v) { return FormatShaderFloat(v) + d.suffix; };
  const std::string zero = std::string("0.0") + d.suffix;
  const std::string power = "pow(max(" + n(a) + "*x+" + n(b) + "," + zero + ")," + n(g) + ")";
  switch (curve.type) {
    case 1:
      if (g == 1.0) return {"x", true};
      return {"(x < " + zero + " ? " + zero + " : pow(x," + n(g) + "))", true};
    case 2:
      if (a == 0.0) return {};
      return {"(x >= " + n(-b / a) + " ? " + power + " : " + zero + ")", true};
    case 3:
      if (a == 0.0) return {};
      return {"(x >= " + n(-b / a) + " ? " + power + "+" + n(c) + " : " + n(c) + ")", true};
    case 4:
      return {"(x >= " + n(dd) + " ? " + power + " : " + n(c) + "*x)", true};
    case 5:
      return {"(x >= " + n(dd) + " ? " + power + "+" + n(e) + " : " + n(c) + "*x+" + n(f) + ")", true};
    default:
      return {};
  }
}

// M[c][k]: component c of the image of the k-th unit colour between the two
// profiles with their tone curves replaced by gamma 1.0.
std::optional<std::array<std::array<double, 3>, 3>> LinearMatrix(const std::vector<std::uint8_t>& bytes,
                                                                 std::uint32_t destination) {
  InputIccTransformContext linear = OpenInputIccTransform(bytes, destination);
  linear.DropTransform();
  if (linear.sourceProfile == nullptr || linear.destinationProfile == nullptr) return std::nullopt;
  const LcmsToneCurve gamma1 = CreateLinearToneCurve();
  if (gamma1 == nullptr) return std::nullopt;
  auto writeCurves = [&](cmsHPROFILE profile) {
    return cmsWriteTag(profile, cmsSigRedTRCTag, gamma1.get()) && cmsWriteTag(profile, cmsSigGreenTRCTag, gamma1.get()) &&
           cmsWriteTag(profile, cmsSigBlueTRCTag, gamma1.get());
  };
  bool written = writeCurves(linear.sourceProfile.get());
  if (written && destination == kInputIccToSrgb) written = writeCurves(linear.destinationProfile.get());
  if (!written) return std::nullopt;
  const LcmsTransform transform(cmsCreateTransform(linear.sourceProfile.get(), TYPE_RGB_FLT,
                                                   linear.destinationProfile.get(), TYPE_RGB_FLT,
                                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
  if (transform == nullptr) return std::nullopt;
  const float in[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  float out[4][3] = {};
  cmsDoTransform(transform.get(), in, out, 4);
  for (const auto& px : out) {
    for (float v : px) {
      if (!std::isfinite(v)) return std::nullopt;
    }
  }
  for (float v : out[3]) {
    if (std::fabs(v) > kBlackTolerance) return std::nullopt;
  }
  std::array<std::array<double, 3>, 3> m{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) m[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] = out[k][c];
  }
  return m;
}

}  // namespace

std::string FormatShaderFloat(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(static_cast<float>(value)),
                                    std::chars_format::scientific, 9);
  return std::string(buffer, result.ptr);
}

GpuShaderProgram CompileInputIccShader(const InputIccTransformContext& source,
                                       const std::vector<std::uint8_t>& profileBytes, std::int32_t language) {
  if (language != kGpuLanguageMetal && language != kGpuLanguageHlsl && language != kGpuLanguageOpenCl) return {};
  if (source.sourceProfile == nullptr) return {};
  const Dialect& d = DialectOf(language);
  const auto matrix = LinearMatrix(profileBytes, source.destination);
  if (!matrix) return {};

  static constexpr cmsTagSignature kTrcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  cmsHPROFILE profile = source.sourceProfile.get();
  std::string text;
  for (int i = 0; i < 3; ++i) {
    const auto* tone = static_cast<const cmsToneCurve*>(cmsReadTag(profile, kTrcs[i]));
    if (tone == nullptr) return {};
    const std::optional<ParametricCurve> curve = ReadParametricTrc(profile, kTrcs[i]);
    if (!curve || cmsGetToneCurveParametricType(tone) != curve->type) return {};
    const CurveText expression = CurveExpression(*curve, d);
    if (!expression.ok) return {};
    const float y0 = cmsEvalToneCurveFloat(tone, 0.0f);
    if (!std::isfinite(y0)) return {};
    text += "float InputCurve" + std::to_string(i) + "(float x) { if(x==0.0" + d.suffix + ") return " +
            FormatShaderFloat(y0) + d.suffix + "; return " + expression.text + "; }\n";
  }
  const bool srgb = source.destination == kInputIccToSrgb;
  if (srgb) {
    if (language == kGpuLanguageOpenCl) {
      text +=
          "float InputOutputSrgb(float x) { return x <= 0.0031308f ? 12.92f*x : "
          "1.055f*pow(x,1.0f/2.4f)-0.055f; }\n";
    } else {
      text += "float InputOutputSrgb(float x) { return x <= 0.0031308 ? 12.92*x : 1.055*pow(x,1.0/2.4)-0.055; }\n";
    }
  }
  text += std::string("float4 InputProfile(float4 p) { float3 v=") + d.vec3 + "InputCurve0(" + d.in[0] +
          "),InputCurve1(" + d.in[1] + "),InputCurve2(" + d.in[2] + ")); return " + d.vec4;
  for (std::size_t c = 0; c < 3; ++c) {
    std::string channel;
    for (std::size_t k = 0; k < 3; ++k) {
      if (k > 0) channel += "+";
      channel.append("(").append(FormatShaderFloat((*matrix)[c][k])).append(d.suffix);
      channel.append("*").append(d.v[k]).append(")");
    }
    if (srgb) {
      text.append("InputOutputSrgb(").append(channel).append("),");
    } else {
      text.append(channel).append(",");
    }
  }
  text += std::string(d.in[3]) + "); }\n";

  GpuShaderProgram program;
  program.valid = 1;
  program.language = language;
  program.shaderText = text;
  program.sourceText = text;
  program.functionName = "InputProfile";
  return program;
}

double InputIccTrcBreakPoint(const InputIccTransformContext& source, int channel) {
  static constexpr cmsTagSignature kTrcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  const double none = std::numeric_limits<double>::quiet_NaN();
  if (source.sourceProfile == nullptr || channel < 0 || channel > 2) return none;
  const std::optional<ParametricCurve> curve =
      ReadParametricTrc(source.sourceProfile.get(), kTrcs[channel]);
  if (!curve) return none;
  const auto& p = curve->params;
  if (curve->type == 2 || curve->type == 3) return p[1] != 0.0 ? -p[2] / p[1] : none;
  if (curve->type == 4 || curve->type == 5) return p[4];
  return none;
}

std::string InputProfileOpenClKernelSource(const GpuShaderProgram& program) {
  if (!program.valid || program.language != kGpuLanguageOpenCl) return {};
  std::vector<const GpuShaderTexture*> textures;
  for (const GpuShaderTexture& texture : program.textures) textures.push_back(&texture);
  std::stable_sort(textures.begin(), textures.end(),
                   [](const GpuShaderTexture* a, const GpuShaderTexture* b) { return a->binding < b->binding; });
  std::string parameters;
  std::string arguments;
  for (const GpuShaderTexture* texture : textures) {
    const char* type = texture->is3D ? "image3d_t" : texture->is1D ? "image1d_t" : "image2d_t";
    parameters.append(", read_only ").append(type).append(" ").append(texture->textureName);
    parameters.append(", sampler_t ").append(texture->samplerName);
    arguments.append(texture->textureName).append(", ").append(texture->samplerName).append(", ");
  }
  return program.shaderText +
         "__kernel void vell_input_profile(__global const float* src, __global float* dst, float gainR, "
         "float gainG, float gainB, uint pixelCount" +
         parameters +
         ") {\n"
         "  const uint i = (uint)get_global_id(0);\n"
         "  if (i >= pixelCount) return;\n"
         "  const float4 p = (float4)(src[3*i]*gainR, src[3*i+1]*gainG, src[3*i+2]*gainB, 1.0f);\n"
         "  const float4 q = " +
         program.functionName + "(" + arguments +
         "p);\n"
         "  dst[3*i] = q.x;\n"
         "  dst[3*i+1] = q.y;\n"
         "  dst[3*i+2] = q.z;\n"
         "}\n";
}

}  // namespace vell

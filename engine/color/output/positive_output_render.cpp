#include "engine/color/output/positive_output_render.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "engine/color/color_reasons.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "foundation/text_format.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr float kPqUnitsPer203 = 203.0f / 100.0f;

bool Fail(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

TextureHandle FailTexture(std::string* reason, const char* code) {
  Fail(reason, code);
  return {};
}

bool IsPositiveImage(const cv::Mat& image) {
  return !image.empty() && image.dims == 2 && image.type() == CV_32FC3;
}

bool SameImageShape(const cv::Mat& result, const cv::Mat& input) {
  return IsPositiveImage(result) && result.rows == input.rows && result.cols == input.cols;
}

// The OCIO CPU processor over row bands of a continuous copy.
bool ApplyCpuStage(const cv::Mat& input, const OcioTransform& transform, cv::Mat& output) {
  if (transform.cpuProcessor == nullptr || (!input.empty() && input.type() != CV_32FC3)) return false;
  cv::Mat result = input.clone();
  std::atomic<bool> ok{true};
  ParallelRows(result.rows, RowBandCount(result.total()), [&](int firstRow, int endRow) {
    cv::Mat band = result.rowRange(firstRow, endRow);
    if (!ApplyOcioCpuInPlace(transform.cpuProcessor, band)) ok = false;
  });
  if (!ok) return false;
  output = result;
  return true;
}

cv::Mat ShoulderCpu(const cv::Mat& linear, const HdrDisplayView& view) {
  if (view.rendered != 1) {
    throw std::logic_error("positive HDR shoulder needs the rendered-colorimetric view");
  }
  cv::Mat result = linear.clone();
  const float peak = static_cast<float>(view.peakNits) / 203.0f;
  ParallelRows(result.rows, RowBandCount(result.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      auto* px = result.ptr<cv::Vec3f>(y);
      for (int x = 0; x < result.cols; ++x) ApplyPositiveRenderedHdrShoulder(peak, px[x][0], px[x][1], px[x][2]);
    }
  });
  return result;
}

bool ShoulderGpu(const cv::Mat& linear, const HdrDisplayView& view, ApplyBackend& backend, cv::Mat& output) {
  const std::string key = PositiveRenderedHdrProgramKey(view);
  if (!backend.HasOcioDisplay(key)) {
    backend.CompileOcioDisplayPrograms(key, BuildPositiveRenderedHdrProgram(view, backend.OcioShaderOption()));
    if (!backend.HasOcioDisplay(key)) return false;
  }
  cv::Mat answer;
  if (!backend.ApplyKeyedDisplay(linear, key, answer, kKeyedDisplayPlain)) return false;
  output = answer;
  return true;
}

// Linear P3-D65 in units of 203 cd/m2, the shoulder, the PQ display encoding.
bool RenderRenderedHdr(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                       int execution, cv::Mat& result) {
  cv::Mat linear;
  if (!ApplyPositiveOutputStage(input, *target.renderedHdrLinear, backend, execution, linear) ||
      !SameImageShape(linear, input)) {
    return false;
  }
  cv::Mat shouldered;
  if (execution == kPositiveExecutionGpu) {
    if (!ShoulderGpu(linear, target.hdrView, backend, shouldered) || !SameImageShape(shouldered, input)) return false;
  } else {
    shouldered = ShoulderCpu(linear, target.hdrView);
  }
  return ApplyPositiveOutputStage(shouldered, *target.renderedHdrEncode, backend, execution, result);
}

bool RenderTargetStages(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                        int execution, cv::Mat& result) {
  const bool rendered = target.intent == kPositiveIntentRenderedColorimetric;
  switch (target.kind) {
    case kPositiveOutputLinear:
      return ApplyPositiveOutputStage(input, *target.linearOutput, backend, execution, result);
    case kPositiveOutputSdr:
      return ApplyPositiveOutputStage(input, rendered ? *target.renderedSdrOutput : *target.sceneOutput, backend,
                                      execution, result);
    default:
      return rendered ? RenderRenderedHdr(input, target, backend, execution, result)
                      : ApplyPositiveOutputStage(input, *target.sceneOutput, backend, execution, result);
  }
}

struct PresentationReasons {
  std::int32_t kind;
  const char* inputInvalid;
  const char* gpuUnavailable;
  const char* failed;
};

constexpr PresentationReasons kSdrPresentation{kPositiveOutputSdr, color_reason::kPositiveSdrPresentationInputInvalid,
                                               color_reason::kPositiveSdrPresentationGpuUnavailable,
                                               color_reason::kPositiveSdrPresentationFailed};
constexpr PresentationReasons kHdrPresentation{kPositiveOutputHdr, color_reason::kPositiveHdrPresentationInputInvalid,
                                               color_reason::kPositiveHdrPresentationGpuUnavailable,
                                               color_reason::kPositiveHdrPresentationFailed};

TextureHandle Present(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend, int* width,
                      int* height, std::string* reason, const PresentationReasons& reasons) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (reason != nullptr) reason->clear();
  try {
    if (!CheckPositiveOutputTarget(target, reason)) return {};
    if (target.kind != reasons.kind || !IsPositiveImage(input)) return FailTexture(reason, reasons.inputInvalid);
    if (!backend.IsGpu()) return FailTexture(reason, reasons.gpuUnavailable);
    const bool rendered = target.intent == kPositiveIntentRenderedColorimetric;
    const bool hdr = reasons.kind == kPositiveOutputHdr;
    const OcioTransform& stage =
        !rendered ? *target.sceneOutput : (hdr ? *target.renderedHdrEncode : *target.renderedSdrOutput);
    const std::string key = EnsurePositiveStrictFloatProgram(backend, stage);
    int textureWidth = 0;
    int textureHeight = 0;
    TextureHandle texture = hdr ? backend.PositiveP3PqHdrPresent(key, input, &textureWidth, &textureHeight)
                                : backend.DisplayTex(key, input, &textureWidth, &textureHeight);
    if (texture == nullptr || textureWidth != input.cols || textureHeight != input.rows) {
      return FailTexture(reason, reasons.failed);
    }
    if (width != nullptr) *width = textureWidth;
    if (height != nullptr) *height = textureHeight;
    return texture;
  } catch (...) {
    return FailTexture(reason, reasons.failed);
  }
}

// The shoulder's arithmetic in the exact texts the keys name; `r`, `g`, `b`
// and `rgb` are the language's component names.
std::string ShoulderSource(const HdrDisplayView& view, const char* r, const char* g, const char* b,
                           const char* rgb) {
  const std::string in = "inPixel.";
  const std::string out = "outColor.";
  std::string s = "float4 PositiveRenderedHdr(float4 inPixel)\n{\n";
  s += "  const float peak = " + FormatUnsigned(view.peakNits) + ".0f/203.0f;\n";
  s += "  const float start = 0.75f*peak;\n";
  s += "  const float m = max(0.0f, max(" + in + r + ", max(" + in + g + ", " + in + b + ")));\n";
  s += "  float4 outColor = inPixel;\n";
  s += "  if (m > start)\n  {\n";
  s += "    const float gap = peak-start;\n";
  s += "    const float target = peak-gap*gap/(m+peak-2.0f*start);\n";
  for (const char* c : {r, g, b}) {
    s += "    " + out + c + " = (" + in + c + " == m ? 1.0f : " + in + c + "/m)*target*(203.0f/100.0f);\n";
  }
  s += "  }\n  else\n  {\n";
  s += "    " + out + rgb + " = " + in + rgb + "*(203.0f/100.0f);\n";
  s += "  }\n  return outColor;\n}\n";
  return s;
}

}  // namespace

bool IsKnownPositiveExecution(int execution) { return execution >= 0 && execution <= kPositiveExecutionCpuNoGpu; }

std::string PositiveStrictFloatProgramKey(const OcioTransform& transform) {
  return "positive_strict_float:v1|" + transform.key;
}

std::string PositiveRenderedHdrProgramKey(const HdrDisplayView& view) {
  return "positive_rendered_hdr_shoulder:v1|" + BuildHdrIntentKey(view);
}

GpuShaderProgram BuildPositiveColorSpaceProgram(const OcioTransform& transform, int language) {
  GpuShaderProgram program = ExtractOcioGpuShader(transform.processor, "PositiveColorSpace", "positive_csc_", language);
  program.strictFloat = 1;
  program.key = PositiveStrictFloatProgramKey(transform);
  return program;
}

GpuShaderProgram BuildPositiveRenderedHdrProgram(const HdrDisplayView& view, int language) {
  GpuShaderProgram program;
  program.valid = 1;
  program.sourceGain = 0;
  program.strictFloat = 1;
  program.language = language;
  program.functionName = "PositiveRenderedHdr";
  program.key = PositiveRenderedHdrProgramKey(view);
  program.shaderText = language == kGpuLanguageOpenCl ? ShoulderSource(view, "x", "y", "z", "xyz")
                                                      : ShoulderSource(view, "r", "g", "b", "rgb");
  program.sourceText = program.shaderText;
  return program;
}

std::string EnsurePositiveStrictFloatProgram(ApplyBackend& backend, const OcioTransform& transform) {
  std::string key = PositiveStrictFloatProgramKey(transform);
  if (!backend.HasOcioDisplay(key)) {
    const GpuShaderProgram program = BuildPositiveColorSpaceProgram(transform, backend.OcioShaderOption());
    // The backend compiles valid programs only; OCIO gives none for a
    // language it cannot write.
    if (program.valid != 0) backend.CompileOcioDisplayPrograms(key, program);
  }
  return key;
}

void ApplyPositiveRenderedHdrShoulder(float peak, float& r, float& g, float& b) {
  const float start = 0.75f * peak;
  const float m = std::max(0.0f, std::max(r, std::max(g, b)));
  if (m > start) {
    const float gap = peak - start;
    const float target = peak - gap * gap / (m + peak - 2.0f * start);
    r = (r == m ? 1.0f : r / m) * target * kPqUnitsPer203;
    g = (g == m ? 1.0f : g / m) * target * kPqUnitsPer203;
    b = (b == m ? 1.0f : b / m) * target * kPqUnitsPer203;
  } else {
    r *= kPqUnitsPer203;
    g *= kPqUnitsPer203;
    b *= kPqUnitsPer203;
  }
}

bool ApplyPositiveOutputStage(const cv::Mat& input, const OcioTransform& transform, ApplyBackend& backend,
                              int execution, cv::Mat& output) {
  if (execution != kPositiveExecutionGpu) return ApplyCpuStage(input, transform, output);
  const std::string key = EnsurePositiveStrictFloatProgram(backend, transform);
  if (!backend.HasOcioDisplay(key)) return false;
  cv::Mat answer;
  if (!backend.ApplyKeyedDisplay(input, key, answer, kKeyedDisplayPlain)) return false;
  output = answer;
  return true;
}

bool ConvertPositiveColourBridge(const cv::Mat& input, const OcioTransform* bridge, ApplyBackend& backend,
                                 int execution, cv::Mat* output, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (output == nullptr || !IsPositiveImage(input)) {
    return Fail(reason, color_reason::kPositiveColourBridgeInputInvalid);
  }
  if (!IsKnownPositiveExecution(execution)) return Fail(reason, color_reason::kPositiveOutputExecutionUnknown);
  try {
    if (execution == kPositiveExecutionGpu && !backend.IsGpu()) {
      return Fail(reason, color_reason::kPositiveOutputGpuUnavailable);
    }
    cv::Mat converted;
    if (bridge == nullptr || !ApplyPositiveOutputStage(input, *bridge, backend, execution, converted) ||
        !SameImageShape(converted, input)) {
      return Fail(reason, color_reason::kPositiveColourBridgeFailed);
    }
    *output = converted;
    return true;
  } catch (...) {
    return Fail(reason, color_reason::kPositiveColourBridgeFailed);
  }
}

bool RenderPositiveOutput(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                          int execution, cv::Mat* output, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (output == nullptr || !IsPositiveImage(input)) return Fail(reason, color_reason::kPositiveOutputInputInvalid);
  if (!CheckPositiveOutputTarget(target, reason)) return false;
  if (!IsKnownPositiveExecution(execution)) return Fail(reason, color_reason::kPositiveOutputExecutionUnknown);
  try {
    if (execution == kPositiveExecutionGpu && !backend.IsGpu()) {
      return Fail(reason, color_reason::kPositiveOutputGpuUnavailable);
    }
    cv::Mat result;
    if (!RenderTargetStages(input, target, backend, execution, result) || !SameImageShape(result, input)) {
      return Fail(reason, color_reason::kPositiveOutputGpuTransformFailed);
    }
    *output = result;
    return true;
  } catch (...) {
    return Fail(reason, color_reason::kPositiveOutputTransformFailed);
  }
}

TextureHandle PresentPositiveSdr(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                                 int* width, int* height, std::string* reason) {
  return Present(input, target, backend, width, height, reason, kSdrPresentation);
}

TextureHandle PresentPositiveHdr(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                                 int* width, int* height, std::string* reason) {
  return Present(input, target, backend, width, height, reason, kHdrPresentation);
}

}  // namespace vell

#include "engine/compute/opencl/kernel_sources.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include "engine/color/display/display_gamut_safety.h"
#include "engine/film/density/transmittance_density.h"

namespace vell {
namespace {

// The two display safety functions in OpenCL C: the hue angle of (ca, cb)
// through an odd arctangent series on [0, tan(pi/8)] (truncation error
// below 4.7e-10 there), and the table's bound at (L, hue) interpolated
// between quarter degrees.
constexpr const char* kDisplaySafetyFunctions = R"CL(
inline float display_safety_hue(float ca, float cb) {
  const float x = fabs(ca);
  const float y = fabs(cb);
  const float hi = fmax(x, y);
  if (hi == 0.0f) return 0.0f;
  const float t = fmin(x, y) / hi;
  float z = t;
  float base = 0.0f;
  if (t > 0.41421356237309505f) {
    z = (t - 1.0f) / (t + 1.0f);
    base = 0.7853981633974483f;
  }
  // Odd series 1 - z^2/3 + z^4/5 - ... - z^18/19, truncation below 4.7e-10.
  const float z2 = z * z;
  float p = -1.0f / 19.0f;
  p = p * z2 + 1.0f / 17.0f;
  p = p * z2 - 1.0f / 15.0f;
  p = p * z2 + 1.0f / 13.0f;
  p = p * z2 - 1.0f / 11.0f;
  p = p * z2 + 1.0f / 9.0f;
  p = p * z2 - 1.0f / 7.0f;
  p = p * z2 + 1.0f / 5.0f;
  p = p * z2 - 1.0f / 3.0f;
  p = p * z2 + 1.0f;
  float a = base + z * p;
  if (y > x) a = 1.5707963267948966f - a;
  if (ca < 0.0f) a = 3.1415926535897932f - a;
  return cb < 0.0f ? -a : a;
}

inline float display_safety_lower_bound(float L, float ca, float cb) {
  if (!isfinite(L) || !isfinite(ca) || !isfinite(cb)) return 0.0f;
  float hue = display_safety_hue(ca, cb);
  if (hue < 0.0f) hue += 6.2831853071795864769f;
  float u = hue * (1440.0f / 6.2831853071795864769f);
  if (u >= 1440.0f) u = 0.0f;
  const int i = (int)floor(u);
  const float t = u - (float)i;
  const float lo = display_safety_lower[i];
  return L * (lo + t * (display_safety_lower[(i + 1) % 1440] - lo));
}
)CL";

std::string Float9(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9e", value);
  return text;
}

std::string Assemble(std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    const std::string_view text = EmbeddedKernelSource(name);
    if (text.empty()) return {};
    out.append(text);
  }
  return out;
}

}  // namespace

std::string_view EmbeddedKernelSource(std::string_view name) {
  for (const EmbeddedKernelFile& file : EmbeddedKernelFiles()) {
    if (file.name == name) return file.text;
  }
  return {};
}

std::string BuildDisplaySafetyConstants() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  const std::array<float, 1440>& table = DisplaySafetyLowerTable();
  out << "constant float" << " display_safety_lower[" << 1440 << "] = {";
  out << std::scientific;
  out.precision(9);
  for (float value : table) out << value << "f,";
  out << "};\n" << "constant int" << " display_safety_count=" << 1440 << ";\n";
  out << kDisplaySafetyFunctions;
  return out.str();
}

std::string DensityConstantsText() {
  const double eps = ReadDensityEpsilon();
  const DensityKneeAndCeiling shoulder = ReadDensityKneeAndCeiling();
  std::string text;
  text.append("#define KD_FOUR_EPS_SQUARED ").append(Float9(static_cast<float>(4.0 * eps * eps))).append("f\n");
  text.append("#define KD_TWO_EPS_SQUARED ").append(Float9(static_cast<float>(2.0 * eps * eps))).append("f\n");
  text.append("#define KD_LOG10_EPS_SQUARED ").append(Float9(static_cast<float>(std::log10(eps * eps)))).append("f\n");
  const bool on = shoulder.ceiling > shoulder.knee;
  text.append("#define KD_SHOULDER ").append(on ? "1" : "0").append("\n");
  text.append("#define KD_KNEE ").append(Float9(static_cast<float>(shoulder.knee))).append("f\n");
  text.append("#define KD_SPAN ").append(Float9(static_cast<float>(on ? shoulder.ceiling - shoulder.knee : 1.0))).append("f\n");
  return text;
}

const std::string& RoiPrelude() {
  static const std::string text = Assemble({"roi_prelude.cl"});
  return text;
}

const std::string& FilmApplyPrelude() {
  static const std::string text = [] {
    const std::string head = Assemble({"film_apply_prelude.cl"});
    const std::string tail = Assemble({"film_apply_functions.cl"});
    if (head.empty() || tail.empty() || RoiPrelude().empty()) return std::string();
    return head + RoiPrelude() + tail;
  }();
  return text;
}

const std::string& DisplayPrelude() {
  static const std::string text = [] {
    const std::string body = Assemble({"display_prelude.cl"});
    if (body.empty()) return std::string();
    return BuildDisplaySafetyConstants() + body;
  }();
  return text;
}

std::string AssembleFilmApplyProgram() {
  const std::string kernels = Assemble({"film_apply_kernels.cl", "density_llf_kernels.cl", "layout_probe.cl"});
  if (kernels.empty() || FilmApplyPrelude().empty() || DisplayPrelude().empty()) return {};
  std::string program = "#pragma OPENCL FP_CONTRACT OFF\n";
  program.append(DensityConstantsText());
  program.append(FilmApplyPrelude());
  program.append(DisplayPrelude());
  program.append(kernels);
  return program;
}

}  // namespace vell

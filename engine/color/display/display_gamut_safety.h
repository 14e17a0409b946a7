// Safety passes on display-referred values: the display gamut safety (soft
// OKLab chroma compression against the sRGB limit, near-white
// desaturation) and the ADX highlight safety before the display transform.
// The GPU kernels of the compute backend evaluate the same per-pixel formulas.
#pragma once

#include <array>
#include <cstdint>

namespace cv {
class Mat;
}

namespace vell {

class ApplyBackend;

// Display gamut ids: 1 Display P3, 2 Adobe RGB (1998), anything else sRGB.
// Transfer ids: 0 linear, 2/3/4 power 2.2/2.4/2.6, 5 power 563/256, 6 PQ,
// 1 and anything else the sRGB curve. All transfers are odd functions.
std::array<float, 3> EncodeDisplayTransfer(const std::array<float, 3>& rgb, int transfer);
std::array<float, 3> DecodeDisplayTransfer(const std::array<float, 3>& rgb, int transfer);

// Per quarter degree of OKLab hue: the largest C/L whose colour has no
// negative linear sRGB channel. Built once on first use.
const std::array<float, 1440>& DisplaySafetyLowerTable();

// Largest in-sRGB OKLab chroma at the lightness and hue of (L, a, b).
float MaxOklabChromaSrgb(float L, float a, float b);
// Largest OKLab chroma inside the gamut's unit cube at (L, hue).
float MaxOklabChromaInGamut(int gamut, float L, float hueRadians);

std::array<float, 3> DisplayGamutSafetyPixel(const std::array<float, 3>& rgb, int gamut, int transfer);

// The preview road's safety on rows of a CV_32FC3 image (the caller checks
// the type), on the calling thread: the same pixel formula, its powers,
// cube roots, arctangent and exponential approximated (fast_color_math.h),
// with the sRGB chroma limit read from a table over lightness and hue (the
// upper faces; the lower faces keep their own table) instead of the 32-step
// bisection.
// Prepare builds the table once (spread over the program's row bands);
// the preview calls it before its passes.
void ApplyDisplayGamutSafetyPreview(cv::Mat& rows, int gamut, int transfer);
void PrepareDisplayGamutSafetyPreview();

// In place on an empty or CV_32FC3 image, in row bands of about 262,144
// pixels (at most eight) on the process-wide thread budget. Returns false,
// leaving the image untouched, for another type. Throws std::system_error
// ("thread constructor failed") when a helper thread cannot be started,
// after every pixel has been converted.
bool ApplyDisplayGamutSafetyCpu(cv::Mat& image, int gamut, int transfer);

// GPU pass on a GPU backend (no CPU fallback: a failure throws
// std::runtime_error "gpu_display_gamut_safety_failed"), else the CPU pass.
bool ApplyDisplayGamutSafety(cv::Mat& image, int gamut, int transfer, ApplyBackend& backend);

// Extra threads currently left in the process-wide thread budget the CPU
// gamut safety draws on (all its users together never hold more than
// hardware threads - 1).
int DisplaySafetyAvailableExtraThreads();

}  // namespace vell

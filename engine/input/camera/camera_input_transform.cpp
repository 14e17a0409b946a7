#include "engine/input/camera/camera_input_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/camera/camera_constants_for_raw.h"
#include "engine/input/camera/camera_matrix_choice.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/replay/raw_original_replay.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {

const Matrix3d kRec709ToXyzD50 = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                  0.0606169, 0.0139322, 0.0971045, 0.7141733};
const Matrix3d kXyzD50ToRec2020 = {1.6473376, -0.3935675, -0.2359961, -0.6826036, 1.6475887,
                                   0.012819,  0.0296524,  -0.0628993, 1.2531279};
const Matrix3d kXyzD50ToAp0 = {1.0158358,   -0.0177257, 0.04634656, -0.50780888, 1.39130691,
                               0.11915887, 0.00845864, -0.0140344, 1.21896844};

namespace {

constexpr const char* kAutoWbSource = "rawtherapee-preprocess-auto-wb";

bool Refuse(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

std::array<double, 3> Apply(const Matrix3d& m, const std::array<double, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

double RowDot(const Matrix3d& m, int row, const std::array<double, 3>& v) {
  return m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
}

double Determinant(const Matrix3d& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool IsPentaxK3Mark3(const std::string& cameraText) {
  return cameraText == "Pentax K-3 Mark III" || cameraText == "PENTAX K-3 Mark III";
}

bool SharesPixels(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && !b.empty() && a.datastart == b.datastart;
}

}  // namespace

bool MetadataWhiteBalanceFromCamMul(const float* camMul, std::array<float, 3>& out) {
  for (int c = 0; c < 3; ++c) {
    if (!std::isfinite(camMul[c]) || !(camMul[c] > 0.0f)) return false;
  }
  const float r = camMul[0] / camMul[1];
  const float b = camMul[2] / camMul[1];
  const auto inRange = [](float v) { return std::isfinite(v) && v >= 1.0f / 16.0f && v <= 16.0f; };
  if (!inRange(r) || !inRange(b)) return false;
  out = {r, 1.0f, b};
  return true;
}

bool ResolveRawPhotoWhiteBalance(LibRaw& libraw, RawOriginalProgram* program, std::string* reason) {
  if (program == nullptr) return true;
  const std::int32_t intent = program->sourceIntent;
  if (!program->iccRawParent && !IsPhotoOrSpectralIntent(intent)) return true;
  program->whiteBalanceApplied = libraw.imgdata.color.as_shot_wb_applied != 0;
  if (IsSpectralIntent(intent) && program->whiteBalanceApplied) return Refuse(reason, input_reason::kSpectralNativeWbAlreadyApplied);
  if (program->iccRawParent && program->whiteBalanceApplied) {
    return Refuse(reason, input_reason::kInputIccRawWbAlreadyApplied);
  }
  if (IsPhotoIntent(intent) && program->whiteBalanceApplied) {
    program->metadataWhiteBalance = {1.0f, 1.0f, 1.0f};
    program->metadataWhiteBalanceAvailable = true;
  } else {
    std::array<float, 3> wb{};
    program->metadataWhiteBalanceAvailable = MetadataWhiteBalanceFromCamMul(libraw.imgdata.color.cam_mul, wb);
    if (program->metadataWhiteBalanceAvailable) program->metadataWhiteBalance = wb;
  }
  if (!program->iccRawParent && IsPhotoIntent(intent)) {
    const auto& s = libraw.imgdata.sizes;
    const unsigned rawWidth = s.raw_width != 0 ? s.raw_width : static_cast<unsigned>(s.left_margin) + s.width;
    const unsigned rawHeight = s.raw_height != 0 ? s.raw_height : static_cast<unsigned>(s.top_margin) + s.height;
    CameraConstants constants;
    BuildCameraConstantsForRaw(constants, libraw, rawWidth, rawHeight);
    if (!SelectCameraMatrix(libraw, constants).valid) {
      return Refuse(reason, input_reason::kRawPhotoCameraMatrixUnavailable);
    }
  }
  if (!IsPhotoIntent(intent)) return true;
  if (!ComputeLinearSrgbToRec2020Matrix().valid) return Refuse(reason, input_reason::kRawPhotoWorkingMatrixUnavailable);
  if (program->iccRawParent || program->metadataWhiteBalanceAvailable) return true;
  return Refuse(reason, input_reason::kRawPhotoMetadataWbUnavailable);
}

CameraInputFacts CameraInputFactsFrom(LibRaw& libraw) {
  CameraInputFacts facts;
  const auto& id = libraw.imgdata.idata;
  facts.make = id.make;
  facts.model = id.model;
  facts.cameraText = CameraText(libraw);
  facts.software = libraw.imgdata.idata.software;
  facts.isDng = id.dng_version != 0;
  facts.colors = id.colors;
  facts.filters = id.filters;
  if (id.filters != 0) {
    // LibRaw's colour lookup at the image origin, the second green as green.
    for (int k = 0; k < 4; ++k) {
      const int c = libraw.COLOR(k / 2, k % 2);
      facts.originCell[static_cast<std::size_t>(k)] = c == 3 ? 1 : c;
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) facts.rgbCam[static_cast<std::size_t>(r * 3 + c)] = libraw.imgdata.color.rgb_cam[r][c];
  }
  return facts;
}

bool UsesLibRawRgbCamBase(const CameraMatrixChoice& camera, const CameraInputFacts& facts, int cameraSpaceCode) {
  if (cameraSpaceCode != kRawColorSpaceCmosRec2020 && cameraSpaceCode != kRawColorSpaceCmosCameraRgb) return false;
  if (camera.source == nullptr || std::strcmp(camera.source, kCameraMatrixDngForward) != 0) return false;
  if (!facts.isDng || facts.colors != 3) return false;
  const bool adobe = facts.software.rfind("Adobe DNG Converter ", 0) == 0 &&
                     !(facts.make == "Panasonic" && facts.model == "DMC-LX1");
  const bool captureOne = facts.software.rfind("Capture One ", 0) == 0;
  if (!adobe && !captureOne) return false;
  if (facts.filters == 0 || facts.filters == 9 || !IsBayerPattern(facts.filters, facts.originCell)) return false;
  const double det = Determinant(facts.rgbCam);
  return std::isfinite(det) && std::fabs(det) > 1e-12;
}

RawOriginalStage BuildCameraInputStage(const CameraMatrixChoice& camera, const CameraInputFacts& facts,
                                       const SensorLevels& levels, const std::array<float, 4>& whiteLevels,
                                       bool applyWhiteBalance, int outputSpace, int cameraSpaceCode) {
  const Matrix3d& m = camera.matrix;
  const Matrix3d minv = InvertMatrix3(m);
  const std::array<double, 4>& d = camera.daylight;

  // Daylight normalisation.
  const std::array<double, 3> t = Apply(m, {d[0], d[1], d[2]});
  const std::array<double, 3> p = {t[0] / t[1], 1.0, t[2] / t[1]};
  const std::array<double, 3> u = Apply(minv, p);
  std::array<float, 4> w = {static_cast<float>(d[0] / u[0]), static_cast<float>(d[1] / u[1]),
                            static_cast<float>(d[2] / u[2]), static_cast<float>(d[3] / u[1])};
  if (w[3] == 0.0f) w[3] = w[1];
  const float x = std::max(*std::max_element(w.begin(), w.end()), 1e-12f);
  std::array<float, 4> s{};
  for (std::size_t c = 0; c < 4; ++c) s[c] = w[c] / x / std::max(whiteLevels[c] - levels.black[c], 1.0f);
  const float smin = *std::min_element(s.begin(), s.end());
  const float ratio = smin > 0.0f ? *std::max_element(s.begin(), s.end()) / smin : 1.0f;
  std::array<float, 3> g{};
  for (std::size_t c = 0; c < 3; ++c) g[c] = s[c] / levels.scale[c] * ratio;

  // White-balance correction towards the levels' multipliers.
  double ar = 1.0;
  double ab = 1.0;
  const bool autoWb = levels.source != nullptr && std::strcmp(levels.source, kAutoWbSource) == 0;
  if (!autoWb || IsPentaxK3Mark3(facts.cameraText)) {
    std::array<double, 3> q{};
    for (std::size_t c = 0; c < 3; ++c) q[c] = d[c] / std::max(static_cast<double>(levels.whiteBalance[c]), 1e-12);
    const std::array<double, 3> tq = Apply(m, q);
    const std::array<double, 3> pq = {tq[0] / tq[1], 1.0, tq[2] / tq[1]};
    const double k1 = d[1] / RowDot(minv, 1, pq);
    ar = (d[0] / RowDot(minv, 0, pq)) / k1;
    ab = (d[2] / RowDot(minv, 2, pq)) / k1;
  }

  RawOriginalStage stage;
  if (applyWhiteBalance) {
    stage.gains = {ar * static_cast<double>(g[0]), static_cast<double>(g[1]), ab * static_cast<double>(g[2])};
  }
  const Matrix3d& base = UsesLibRawRgbCamBase(camera, facts, cameraSpaceCode) ? facts.rgbCam : m;
  const Matrix3d cameraToXyz = MultiplyMatrix3(kRec709ToXyzD50, base);
  switch (outputSpace) {
    case kCameraOutputAp0:
      stage.matrix = MultiplyMatrix3(kXyzD50ToAp0, cameraToXyz);
      break;
    case kCameraOutputXyzD50:
      stage.matrix = cameraToXyz;
      break;
    default:
      stage.matrix = MultiplyMatrix3(kXyzD50ToRec2020, cameraToXyz);
      break;
  }
  stage.applyMatrix = outputSpace == kCameraOutputRec2020 || outputSpace == kCameraOutputAp0 ||
                      outputSpace == kCameraOutputXyzD50;
  return stage;
}

void ApplyCameraInputTransform(LibRaw& libraw, const SensorLevels& levels, const CameraConstants& constants,
                               const std::array<float, 4>& whiteLevels, bool applyWhiteBalance, int outputSpace,
                               int cameraSpaceCode, cv::Mat& image, RawOriginalCapture* capture, bool deferApply) {
  if (capture != nullptr) {
    const RawOriginalProgram& program = capture->program;
    if (IsSpectralIntent(program.sourceIntent)) return;
    if (!IsPhotoIntent(program.sourceIntent) && program.iccRawParent) return;
  }
  const CameraMatrixChoice camera = SelectCameraMatrix(libraw, constants);

  if (capture != nullptr && IsPhotoIntent(capture->program.sourceIntent)) {
    const LinearSrgbToRec2020Matrix& working = ComputeLinearSrgbToRec2020Matrix();
    if (!camera.valid || !working.valid) return;
    RawOriginalProgram& program = capture->program;
    RawOriginalStage stage;
    for (std::size_t c = 0; c < 3; ++c) stage.gains[c] = static_cast<double>(program.metadataWhiteBalance[c]);
    stage.matrix = MultiplyMatrix3(working.m, camera.matrix);
    stage.applyMatrix = true;
    program.stages.push_back(stage);
    if (program.iccRawParent || capture->callerOwned) return;
    // The camera plane must stay undeveloped.
    if (SharesPixels(capture->cameraImage, image)) image = image.clone();
    ApplyRawOriginalStage(image, stage);
    return;
  }

  const RawOriginalStage stage = BuildCameraInputStage(camera, CameraInputFactsFrom(libraw), levels, whiteLevels,
                                                       applyWhiteBalance, outputSpace, cameraSpaceCode);
  if (capture != nullptr) {
    if (!capture->cameraImage.empty()) capture->program.stages.push_back(stage);
    capture->applyProgramStages = deferApply;
  }
  if (!deferApply) ApplyRawOriginalStage(image, stage);
}

}  // namespace vell

#include "engine/input/camera_working_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/decode_utilities.h"
#include "engine/input/dng_camera_matrix.h"
#include "engine/input/raw_original_replay.h"
#include "engine/input/sensor_band_runner.h"
#include "engine/input/sensor_levels.h"

namespace vell {
namespace {

constexpr Matrix3d kRec709ToXyzD50{0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                   0.0606169, 0.0139322, 0.0971045, 0.7141733};
constexpr Matrix3d kXyzD50ToRec2020{1.6473376,  -0.3935675, -0.2359961, -0.6826036, 1.6475887,
                                    0.012819,   0.0296524,  -0.0628993, 1.2531279};
constexpr Matrix3d kXyzD50ToAp0{1.0158358,   -0.0177257, 0.04634656, -0.50780888, 1.39130691,
                                0.11915887,  0.00845864, -0.0140344, 1.21896844};

std::array<double, 3> Apply(const Matrix3d& m, const std::array<double, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

double RowDot(const Matrix3d& m, int row, const std::array<double, 3>& v) {
  return m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
}

bool Finite(const Matrix3d& m) {
  return std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
}

double Determinant(const Matrix3d& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The colour of a 2x2 cell position with the second green counted as green.
int GreenFolded(int colour) { return colour == 3 ? 1 : colour; }

bool StandardBayerAtOrigin(LibRaw& raw) {
  if (raw.imgdata.idata.filters == 0 || raw.imgdata.idata.filters == 9) return false;
  const int a = GreenFolded(raw.COLOR(0, 0)), b = GreenFolded(raw.COLOR(0, 1));
  const int c = GreenFolded(raw.COLOR(1, 0)), d = GreenFolded(raw.COLOR(1, 1));
  const std::array<int, 4> cell{a, b, c, d};
  return cell == std::array<int, 4>{0, 1, 1, 2} || cell == std::array<int, 4>{2, 1, 1, 0} ||
         cell == std::array<int, 4>{1, 0, 2, 1} || cell == std::array<int, 4>{1, 2, 0, 1};
}

// DNG converters whose forward matrices are replaced by LibRaw's matrix for
// codes 8 and 10.
bool ConverterUsesLibRawMatrix(LibRaw& raw, const CameraMatrixChoice& camera, int code) {
  if ((code != 8 && code != 10) || std::strcmp(camera.source, kCameraMatrixDngForward) != 0) return false;
  if (raw.imgdata.idata.dng_version == 0 || raw.imgdata.idata.colors != 3) return false;
  const std::string software = raw.imgdata.idata.software;
  const bool panasonicLx1 = std::string(raw.imgdata.idata.make) == "Panasonic" &&
                            std::string(raw.imgdata.idata.model) == "DMC-LX1";
  const bool converter = (software.rfind("Adobe DNG Converter ", 0) == 0 && !panasonicLx1) ||
                         software.rfind("Capture One ", 0) == 0;
  return converter && StandardBayerAtOrigin(raw);
}

Matrix3d LibRawRgbCam(const LibRaw& raw) {
  Matrix3d m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[static_cast<std::size_t>(r * 3 + c)] = raw.imgdata.color.rgb_cam[r][c];
  }
  return m;
}

}  // namespace

bool MatrixStepForCode(int code, bool libRawRoute, int* applyWhiteBalance, int* target) {
  int flag = 1, selector = 0;
  if (libRawRoute) {
    if (code < 0 || code == 3 || code > 10) return false;
    flag = 0;
    selector = (code == 5 || code == 6 || code == 8) ? 1 : code == 7 ? 2 : code == 9 ? 3 : 0;
  } else {
    switch (code) {
      case 4: selector = 0; break;
      case 5: flag = 0; selector = 1; break;
      case 6: selector = 1; break;
      case 7: selector = 2; break;
      case 8: selector = 1; break;
      case 9: selector = 3; break;
      case 10: selector = 0; break;
      default: return false;
    }
  }
  if (applyWhiteBalance != nullptr) *applyWhiteBalance = flag;
  if (target != nullptr) *target = selector;
  return true;
}

RawOriginalStage BuildCameraWorkingStage(const CameraStageInputs& inputs, const SensorChannelScaling& levels,
                                         const std::array<float, 4>& white, bool applyWhiteBalance, int target) {
  RawOriginalStage stage;
  const Matrix3d& m = inputs.camera.matrix;
  const Matrix3d minv = InvertMatrix3(m);
  const auto& d = inputs.camera.daylight;

  if (applyWhiteBalance) {
    // Daylight multipliers normalised through the matrix.
    const std::array<double, 3> t = Apply(m, {d[0], d[1], d[2]});
    const std::array<double, 3> u = Apply(minv, {t[0] / t[1], 1.0, t[2] / t[1]});
    std::array<float, 4> w = {static_cast<float>(d[0] / u[0]), static_cast<float>(d[1] / u[1]),
                              static_cast<float>(d[2] / u[2]), static_cast<float>(d[3] / u[1])};
    if (w[3] == 0.0f) w[3] = w[1];
    const float x = std::max(*std::max_element(w.begin(), w.end()), 1e-12f);
    std::array<float, 4> s{};
    for (int c = 0; c < 4; ++c) s[c] = w[c] / x / std::max(white[c] - levels.black[c], 1.0f);
    const float smallest = *std::min_element(s.begin(), s.end());
    const float ratio = smallest > 0.0f ? *std::max_element(s.begin(), s.end()) / smallest : 1.0f;
    std::array<double, 3> g{};
    for (int c = 0; c < 3; ++c) g[c] = static_cast<double>(s[c] / levels.scale[c] * ratio);

    // The decoder balanced with its own multipliers: carry that balance
    // over onto the daylight-normalised response.
    double ar = 1.0, ab = 1.0;
    if (inputs.correctWhiteBalance) {
      std::array<double, 3> q{};
      for (int c = 0; c < 3; ++c) q[c] = d[c] / std::max(static_cast<double>(levels.whiteBalance[c]), 1e-12);
      const std::array<double, 3> tq = Apply(m, q);
      const std::array<double, 3> p = {tq[0] / tq[1], 1.0, tq[2] / tq[1]};
      const double k1 = d[1] / RowDot(minv, 1, p);
      ar = (d[0] / RowDot(minv, 0, p)) / k1;
      ab = (d[2] / RowDot(minv, 2, p)) / k1;
    }
    stage.gains = {ar * g[0], g[1], ab * g[2]};
    if (!std::all_of(stage.gains.begin(), stage.gains.end(), [](double v) { return std::isfinite(v) && v > 0.0; })) {
      stage.gains = {1.0, 1.0, 1.0};
    }
  }

  const Matrix3d base = inputs.useOutputBase ? inputs.outputBase : m;
  const Matrix3d cameraToXyz = MultiplyMatrix3(kRec709ToXyzD50, base);
  switch (target) {
    case kWorkingTargetAp0: stage.matrix = MultiplyMatrix3(kXyzD50ToAp0, cameraToXyz); break;
    case kWorkingTargetXyzD50: stage.matrix = cameraToXyz; break;
    default: stage.matrix = MultiplyMatrix3(kXyzD50ToRec2020, cameraToXyz); break;
  }
  stage.applyMatrix = target >= kWorkingTargetRec2020 && target <= kWorkingTargetXyzD50;
  return stage;
}

CameraStageInputs CameraStageInputsFrom(LibRaw& processor, const CameraConstants& constants,
                                        const SensorChannelScaling& levels, int cameraColorSpace) {
  CameraStageInputs inputs;
  inputs.camera = SelectCameraMatrix(processor, constants);
  const std::string cameraText = std::string(processor.imgdata.idata.make) + " " + processor.imgdata.idata.model;
  const bool contentBalance = levels.source != nullptr && std::strcmp(levels.source, kSensorLevelsContentAuto) == 0;
  inputs.correctWhiteBalance =
      !contentBalance || cameraText == "Pentax K-3 Mark III" || cameraText == "PENTAX K-3 Mark III";
  if (ConverterUsesLibRawMatrix(processor, inputs.camera, cameraColorSpace)) {
    const Matrix3d rgbCam = LibRawRgbCam(processor);
    const double det = Determinant(rgbCam);
    if (std::isfinite(det) && std::fabs(det) > 1e-12) {
      inputs.useOutputBase = true;
      inputs.outputBase = rgbCam;
    }
  }
  return inputs;
}

void ApplyCameraWorkingStage(cv::Mat& image, const RawOriginalStage& stage) {
  if (image.empty() || image.type() != CV_32FC3) return;
  RunSensorBands(image.rows, 128, [&](int first, int end) {
    cv::Mat band = image.rowRange(first, end);
    ApplyRawOriginalStage(band, stage);
    return true;
  });
}

void ApplyCameraToWorkingMatrix(LibRaw& processor, const SensorChannelScaling& levels,
                                const CameraConstants& constants, const std::array<float, 4>& white,
                                int applyWhiteBalance, int target, int cameraColorSpace, cv::Mat& image,
                                RawOriginalCapture* capture, bool defer) {
  if (image.empty() || image.type() != CV_32FC3) return;
  if (capture != nullptr) {
    if (capture->mode == 3 || (capture->mode != 1 && capture->mode != 2 && capture->sensorCleanRequest)) return;
    const RawOriginalProgram& program = capture->program;
    if (program.sourceIntent == 3 || (program.sourceIntent != 1 && program.sourceIntent != 2 && program.iccRawParent)) {
      return;
    }
  }
  const CameraStageInputs inputs = CameraStageInputsFrom(processor, constants, levels, cameraColorSpace);
  if (!Finite(inputs.camera.matrix)) return;

  if (capture != nullptr && (capture->program.sourceIntent == 1 || capture->program.sourceIntent == 2)) {
    // RAW photo: the file's white balance and the matrix into Rec.2020.
    const LinearSrgbToRec2020Matrix& working = ComputeLinearSrgbToRec2020Matrix();
    if (!inputs.camera.valid || !working.valid) return;
    RawOriginalStage stage;
    const auto& wb = capture->program.metadataWhiteBalance;
    stage.gains = {wb[0], wb[1], wb[2]};
    stage.matrix = MultiplyMatrix3(working.m, inputs.camera.matrix);
    stage.applyMatrix = true;
    capture->program.stages.push_back(stage);
    if (capture->program.iccRawParent || capture->callerOwned) return;
    if (capture->cameraImage.data == image.data) image = image.clone();
    ApplyCameraWorkingStage(image, stage);
    return;
  }

  const RawOriginalStage stage = BuildCameraWorkingStage(inputs, levels, white, applyWhiteBalance != 0, target);
  if (capture != nullptr) {
    if (!capture->cameraImage.empty()) capture->program.stages.push_back(stage);
    capture->applyProgramStages = defer;
  }
  if (defer) return;
  // A camera plane that shares the pixels stays undeveloped.
  if (capture != nullptr && capture->cameraImage.data == image.data) image = image.clone();
  ApplyCameraWorkingStage(image, stage);
}

}  // namespace vell

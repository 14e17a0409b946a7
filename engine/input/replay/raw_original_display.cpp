#include "engine/input/replay/raw_original_display.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/input/camera/dng_camera_matrix.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/camera/linear_output_profile.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/replay/prepared_input_replay.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/replay/raw_original_replay.h"

namespace vell {
namespace {

// XYZ D50 to linear Rec. 2020 and XYZ D50 to ACES AP0, row-major.
constexpr Matrix3d kXyzToRec2020 = {1.6473376, -0.3935675, -0.2359961, -0.6826036, 1.6475887,
                                    0.012819,  0.0296524,  -0.0628993, 1.2531279};
constexpr Matrix3d kXyzToAp0 = {1.0158358,   -0.0177257, 0.04634656, -0.50780888, 1.39130691,
                                0.11915887, 0.00845864, -0.0140344, 1.21896844};

bool Fail(std::string* error, const char* reason) {
  if (error != nullptr) *error = reason;
  return false;
}

bool HasRawRole(const RawDecodeContext* context) { return context != nullptr && HasRawIccBinding(*context); }

// Slots for decodes without a context: one shared holder for the process.
RawDecodeTransformCache& ContextFreeSlots() {
  static RawDecodeTransformCache cache;
  return cache;
}

// A x M^-1 for code 7 (AP0 back to XYZ, then to Rec. 2020).
const Matrix3d& Ap0ToRec2020() {
  static const Matrix3d matrix = MultiplyMatrix3(kXyzToRec2020, InvertMatrix3(kXyzToAp0));
  return matrix;
}

void AddCounters(InputDecodeReport* report, std::uint64_t tileCounts) {
  if (report == nullptr) return;
  report->iccCounters[0] += InputIccGpuTiles(tileCounts);
  report->iccCounters[1] += InputIccCpuTiles(tileCounts);
}

// Develops and renders one tile into display-encoded CV_32FC3; false with
// the reason in `error`.
bool RenderTile(const DecodedInputImage& tile, const RawOriginalProgram& program, const RawDecodeContext* context,
                std::int32_t code, InputDecodeReport* report, std::string* error, cv::Mat& rendered) {
  if (error != nullptr) error->clear();
  if (tile.image.empty()) return Fail(error, input_reason::kPreparedInputEmpty);
  if (tile.image.total() > kRawOriginalFloatStageBound) {
    return Fail(error, input_reason::kRawOriginalFloatStageBound);
  }
  const bool direct = tile.colorState == 1 && program.stages.empty() && program.cameraRawOriginal &&
                      !program.iccRawParent && !program.iccEncodedRgbParent &&
                      !IsPhotoOrSpectralIntent(program.sourceIntent);

  // Input ICC route: the binding renders the tile itself.
  const bool photoOrSpectral = IsPhotoOrSpectralIntent(program.sourceIntent);
  if (program.iccRawParent || program.iccEncodedRgbParent || (photoOrSpectral && HasRawRole(context))) {
    InputIccReplayRequest request;
    if (!CheckInputIccReplay(tile, program, context, &request, error)) return false;
    if (!ApplyInputIccReplay(tile.image, request, *context, kInputIccDestinationDisplay, &rendered, report, error)) {
      return false;
    }
    if (rendered.empty()) return false;
    return true;
  }

  // Context checks for every other tile.
  if (!direct) {
    bool ok = context != nullptr && (program.cameraRawOriginal || IsPhotoIntent(program.sourceIntent)) &&
              program.primaryDomainKey == context->primaryDomainKey;
    if (ok) ok = ValidateRawDecodeContext(*context, error);
    if (!ok) {
      if (error != nullptr && error->empty()) *error = input_reason::kRawOriginalContextMismatch;
      return false;
    }
  }

  // Develop.
  DecodedInputImage developed = tile;
  if (!direct) {
    if (!IsPhotoIntent(program.sourceIntent)) developed.image = tile.image.clone();
    if (code == kRawColorSpaceCmosCameraRgb && program.sourceLayout == 3) {
      if (program.stages.size() != 1) return Fail(error, input_reason::kRawOriginalCameraMatrixUnavailable);
      RawOriginalStage stage = program.stages.front();
      stage.applyMatrix = true;
      if (IsPhotoIntent(program.sourceIntent)) developed.image = developed.image.clone();
      ApplyRawOriginalStage(developed.image, stage);
      developed.colorState = 1;
    } else {
      developed = CheckPreparedInputReplay(&developed, program, nullptr, report, error, context);
    }
    if (developed.image.empty()) return false;
  }

  if (code == kRawColorSpaceCmosXyzD50 || code == kRawColorSpaceCmosAp0) {
    developed.image = developed.image.clone();
    RawOriginalStage stage;
    stage.matrix = code == kRawColorSpaceCmosXyzD50 ? kXyzToRec2020 : Ap0ToRec2020();
    stage.applyMatrix = true;
    ApplyRawOriginalStage(developed.image, stage);
  }

  const int slot = (IsSpectralIntent(program.sourceIntent) || LeavesCameraRgbForContextMatrix(code) ||
                    code == kRawColorSpaceRtCameraWb || program.displayAsLinearSrgb)
                       ? kLinearSrgbSlot
                       : kLinearRec2020Slot;
  RawDecodeTransformCache* cache = context != nullptr ? context->transformCache.get() : &ContextFreeSlots();
  const std::shared_ptr<InputIccRuntime> runtime = cache != nullptr ? BuildLinearOutputProfile(*cache, slot) : nullptr;
  if (!runtime) return Fail(error, input_reason::kRawOriginalProgramUnavailable);
  std::uint64_t tileCounts = 0;
  if (!ApplyInputIccTransform(runtime.get(), kInputIccRoleRgb, developed.image, &rendered, {1.0f, 1.0f, 1.0f}, true,
                              &tileCounts, error, kInputIccDestinationDisplay)) {
    return false;
  }
  AddCounters(report, tileCounts);
  return !rendered.empty();
}

}  // namespace

cv::Mat PrepareRawOriginalInput(const DecodedInputImage& prepared, const RawOriginalProgram& program,
                                const RawDecodeContext* context, InputDecodeReport* report, std::string* error) {
  if (error != nullptr) error->clear();
  if (prepared.image.empty()) {
    Fail(error, input_reason::kPreparedInputEmpty);
    return {};
  }
  if (prepared.image.dims != 2 || prepared.image.type() != CV_32FC3) {
    Fail(error, input_reason::kRawOriginalRgbSamplesRequired);
    return {};
  }
  const std::int32_t code = context != nullptr ? context->cameraColorSpace : RawInputColorSpaceFromEnv();
  cv::Mat result(prepared.image.size(), CV_8UC3);
  for (int y = 0; y < prepared.image.rows; y += kRawOriginalDisplayTile) {
    for (int x = 0; x < prepared.image.cols; x += kRawOriginalDisplayTile) {
      const cv::Rect rect(x, y, std::min(kRawOriginalDisplayTile, prepared.image.cols - x),
                          std::min(kRawOriginalDisplayTile, prepared.image.rows - y));
      DecodedInputImage tile;
      tile.image = prepared.image(rect);
      tile.colorState = prepared.colorState;
      tile.sourceLayout = 0;
      cv::Mat rendered;
      if (!RenderTile(tile, program, context, code, report, error, rendered) || rendered.type() != CV_32FC3 ||
          rendered.size() != rect.size()) {
        return {};
      }
      if (report != nullptr) report->largestTile = std::max<std::uint64_t>(report->largestTile, rendered.total());
      cv::Mat clamped = cv::min(cv::max(rendered, 0.0), 1.0);
      cv::Mat bytes;
      clamped.convertTo(bytes, CV_8UC3, 255.0);
      cv::Mat target = result(rect);
      for (int r = 0; r < bytes.rows; ++r) {
        const auto* src = bytes.ptr<cv::Vec3b>(r);
        auto* dst = target.ptr<cv::Vec3b>(r);
        for (int c = 0; c < bytes.cols; ++c) dst[c] = cv::Vec3b(src[c][2], src[c][1], src[c][0]);
      }
    }
  }
  return result;
}

std::string BuildRawOriginalIdentity(const RawDecodeContext* context) {
  if (context == nullptr) return {};
  std::string identity = "raw_original_same_parent:v1|" + context->inputColorRecipeKey;
  if (IsPhotoIntent(context->sourceIntent)) identity += "|positive_artifact_display_v1";
  if (context->cameraColorSpace == kRawColorSpaceCmosCameraRgb) identity += "|film_converted_bayer_dng_matrix_v2";
  return identity;
}

}  // namespace vell

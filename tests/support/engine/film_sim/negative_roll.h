// Synthetic negative rolls: a known scene taken on a simulated film stock,
// laid on the light table and captured by the simulated camera into Bayer
// DNGs that the RAW route decodes like camera files, with the ground truth a
// conversion is scored against.
//
// Each capture shows the light through openings (a gap at the left edge and
// sprocket holes above and below), unexposed rebate around the image and
// the exposed frame. Everything but grain and camera noise is fixed by the
// stock, the rig, the frame's exposure and its scene variant; `seed` draws
// the grain and the noise only, so the same seed writes the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tests/support/engine/film_sim/capture_rig.h"
#include "tests/support/engine/film_sim/film_stock.h"
#include "tests/support/engine/film_sim/scene_chart.h"

namespace vell::testing::film_sim {

struct FrameSpec {
  double ev = 0.0;  // stops from normal exposure
  int variant = 0;  // scene variant: taking light and background texture
};

struct RollSpec {
  FilmStock stock;
  CaptureRig rig = DefaultCaptureRig();
  int width = 360;  // capture size in pixels (even)
  int height = 240;
  std::vector<FrameSpec> frames;
  std::uint64_t seed = 1;
  bool grain = true;
  bool cameraNoise = true;
};

// Crop insets of the image area in percent of the capture, as the frame
// record stores them (inner crop, no rotation).
struct CropInsets {
  float top = 0.0f, bottom = 0.0f, left = 0.0f, right = 0.0f;
};

struct PatchTruth {
  std::string name;
  PatchKind kind = PatchKind::kChart;
  NormalisedRect sample;  // in the crop, 0..1
  Vec3 labD50{};          // reference colour (Bradford from the taking white)
  Vec3 acesCg{};          // the scene's own ACEScg (white at Y = 1)
};

struct FrameTruth {
  std::string file;  // file name within the roll's folder
  double ev = 0.0;
  int variant = 0;
  double takingKelvin = 5500.0;
  CropInsets crop;
  std::vector<PatchTruth> patches;
  int midGreyPatch = kMidGreyPatch;
  double midGreyLuminance = kMidGreyReflectance;  // its ACEScg Y
  NormalisedRect opening;  // bare light, in the capture, 0..1
  NormalisedRect rebate;   // unexposed film, in the capture, 0..1
};

struct RollTruth {
  std::string stock;
  bool monochrome = false;
  std::uint64_t seed = 0;
  std::vector<FrameTruth> frames;
};

// Whether the capture shows the bare light at (x, y), normalised to 0..1 of
// the capture: the gap at the left edge and the sprocket holes.
bool InOpening(double x, double y);

// Six frames from -1.5 EV to +2 EV in equal steps.
std::vector<FrameSpec> ExposureBracket();
// 36 frames of mixed exposures and scene variants, drawn from a fixed seed.
std::vector<FrameSpec> MixedRoll();

// The taking light of a scene variant, as a colour temperature.
double TakingKelvin(int variant);

// The ground truth of one frame (no pixels involved).
FrameTruth DescribeFrame(const RollSpec& spec, int frame);

// The camera signal of one frame before the sensor's noise: CV_32FC3, red,
// green, blue, 0..1 of the range above black.
cv::Mat SimulateCameraSignal(const RollSpec& spec, int frame);

// Writes one frame as a 14-bit RGGB DNG. False with an error text on failure.
bool WriteNegativeFrame(const RollSpec& spec, int frame, const std::filesystem::path& path,
                        std::string* error = nullptr);

// Writes every frame as frame_NN.dng and the ground truth as
// ground_truth.json into `folder` (created when missing).
bool WriteNegativeRoll(const RollSpec& spec, const std::filesystem::path& folder, RollTruth* truth,
                       std::string* error = nullptr);

// The scene itself in ACEScg over the frame's crop at the given size (patches
// and background; white at Y = 1): what a perfect conversion would give.
cv::Mat RenderSceneAcesCg(const RollSpec& spec, int frame, int width, int height);

}  // namespace vell::testing::film_sim

#include "tests/support/engine/film_sim/negative_roll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/threads/parallel_rows.h"
#include "tests/support/engine/film_sim/ground_truth_file.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell::testing::film_sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Capture geometry, normalised: the light gap at the left, sprocket holes
// above and below, the exposed image area and the crop inside it.
constexpr NormalisedRect kLeftGap{0.0, 0.0, 0.03, 1.0};
constexpr double kHoleTop[2] = {0.025, 0.925};
constexpr double kHoleHeight = 0.05;
constexpr double kHoleWidth = 0.045;
constexpr NormalisedRect kImageArea{0.06, 0.11, 0.97, 0.89};
constexpr CropInsets kCrop{12.5f, 12.5f, 7.5f, 4.5f};

}  // namespace

bool InOpening(double x, double y) {
  if (kLeftGap.Contains(x, y)) return true;
  for (double top : kHoleTop) {
    if (y < top || y >= top + kHoleHeight) continue;
    for (int k = 0; k < 9; ++k) {
      const double left = 0.08 + 0.1 * k;
      if (x >= left && x < left + kHoleWidth) return true;
    }
  }
  return false;
}

namespace {

// Mixes a 64-bit value (frame and layer seeds from the roll's seed).
std::uint64_t Mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Background texture at crop position (u, v): the foliage share and a
// brightness factor, smooth and resolution independent.
struct Texture {
  double share;
  double brightness;
};

Texture BackgroundAt(double u, double v, int variant) {
  const double p = 0.7 * variant;
  double share = kBackgroundFoliageShare +
                 0.25 * std::sin(2.0 * kPi * (3.1 * u + 1.7 * v) + p) * std::cos(2.0 * kPi * (2.3 * v - 0.9 * u) + 2.0 * p) +
                 0.12 * std::sin(2.0 * kPi * (11.0 * u + 7.0 * v) + 3.0 * p);
  share = std::clamp(share, 0.0, 1.0);
  const double brightness =
      1.0 + 0.3 * std::sin(2.0 * kPi * (5.3 * u - 2.9 * v) + 1.3 * p) * std::sin(2.0 * kPi * (4.1 * v + 1.3 * u) + p);
  return {share, brightness};
}

// Developed share of one layer as a table over log10 exposure.
class ShareTable {
 public:
  static constexpr double kLow = -7.0, kHigh = 3.0;
  static constexpr int kSize = 8192;
  explicit ShareTable(const EmulsionLayer& layer) : values_(kSize + 1) {
    for (int i = 0; i <= kSize; ++i) values_[i] = DevelopedShare(layer, kLow + (kHigh - kLow) * i / kSize);
  }
  double operator()(double x) const {
    const double t = std::clamp((x - kLow) / (kHigh - kLow) * kSize, 0.0, double(kSize) - 1e-9);
    const int i = static_cast<int>(t);
    const double f = t - i;
    return values_[i] + f * (values_[i + 1] - values_[i]);
  }

 private:
  std::vector<double> values_;
};

// Unit-variance grain field of one layer: white noise blurred to the
// grain's correlation length.
cv::Mat GrainField(std::uint64_t seed, int width, int height) {
  cv::Mat field(height, width, CV_32FC1);
  cv::RNG rng(seed);
  rng.fill(field, cv::RNG::NORMAL, 0.0, 1.0);
  const double sigma = std::max(0.6, 0.0003 * width);
  cv::GaussianBlur(field, field, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
  cv::Scalar mean, stddev;
  cv::meanStdDev(field, mean, stddev);
  if (stddev[0] > 0.0) field = (field - mean[0]) / stddev[0];
  return field;
}

struct PatchExposure {
  NormalisedRect area;
  std::array<double, 3> relative{};  // layer exposure relative to a white
};

}  // namespace

std::vector<FrameSpec> ExposureBracket() {
  std::vector<FrameSpec> frames;
  for (int i = 0; i < 6; ++i) frames.push_back({-1.5 + 0.7 * i, 0});
  return frames;
}

std::vector<FrameSpec> MixedRoll() {
  std::vector<FrameSpec> frames;
  std::uint64_t s = 36;
  for (int i = 0; i < 36; ++i) {
    s = Mix(s);
    const double ev = -1.5 + 3.5 * static_cast<double>(s >> 11) / 9007199254740992.0;
    frames.push_back({std::round(ev * 10.0) / 10.0, i % 4});
  }
  return frames;
}

double TakingKelvin(int variant) {
  const double kelvin[] = {5500.0, 4300.0, 6500.0, 3800.0};
  return kelvin[((variant % 4) + 4) % 4];
}

FrameTruth DescribeFrame(const RollSpec& spec, int frame) {
  const FrameSpec& f = spec.frames.at(static_cast<std::size_t>(frame));
  FrameTruth truth;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%02d.dng", frame);
  truth.file = name;
  truth.ev = f.ev;
  truth.variant = f.variant;
  truth.takingKelvin = TakingKelvin(f.variant);
  truth.crop = kCrop;
  truth.opening = {0.004, 0.2, 0.026, 0.8};
  truth.rebate = {0.036, 0.2, 0.054, 0.8};
  const Spectrum light = Planckian(truth.takingKelvin);
  const Vec3 white = LightWhite(light);
  const Mat3 toD50 = BradfordAdaptation(white, D50White());
  const Mat3 toAcesCg = Multiply(XyzToAcesCg(), BradfordAdaptation(white, AcesWhite()));
  for (const ScenePatch& p : ScenePatches(light)) {
    PatchTruth t;
    t.name = p.name;
    t.kind = p.kind;
    t.sample = p.sample;
    const Vec3 xyz = ReflectanceXyz(p.reflectance, light);
    t.labD50 = XyzToLab(Multiply(toD50, xyz), D50White());
    t.acesCg = Multiply(toAcesCg, xyz);
    truth.patches.push_back(t);
  }
  truth.midGreyLuminance = AcesCgLuminance(truth.patches[kMidGreyPatch].acesCg);
  return truth;
}

cv::Mat SimulateCameraSignal(const RollSpec& spec, int frame) {
  const FrameSpec& f = spec.frames.at(static_cast<std::size_t>(frame));
  const FilmStock& stock = spec.stock;
  const int layerCount = stock.monochrome ? 1 : 3;
  const Spectrum light = Planckian(TakingKelvin(f.variant));
  const double logEv = f.ev * std::log10(2.0) + stock.exposureOffset;

  std::vector<PatchExposure> patches;
  for (const ScenePatch& p : ScenePatches(light)) {
    PatchExposure e;
    e.area = p.area;
    const auto x = LayerLogExposure(stock, p.reflectance, light, 0.0);
    for (int i = 0; i < 3; ++i) e.relative[i] = std::pow(10.0, x[i]);
    patches.push_back(e);
  }
  std::array<double, 3> foliage{}, soil{};
  {
    const auto xf = LayerLogExposure(stock, BackgroundFoliage(), light, 0.0);
    const auto xs = LayerLogExposure(stock, BackgroundSoil(), light, 0.0);
    for (int i = 0; i < 3; ++i) {
      foliage[i] = std::pow(10.0, xf[i]);
      soil[i] = std::pow(10.0, xs[i]);
    }
  }
  std::vector<ShareTable> tables;
  for (int i = 0; i < 3; ++i) tables.emplace_back(stock.layers[i]);

  // Density per band: k0 + sum_i share_i e_i.
  Spectrum k0 = stock.base;
  std::array<Spectrum, 3> e{};
  for (int i = 0; i < layerCount; ++i) {
    const EmulsionLayer& layer = stock.layers[i];
    k0 = k0 + layer.coupler;
    e[i] = layer.dyeDensity * layer.dye + (-1.0) * layer.coupler;
  }
  const std::array<Spectrum, 3> weights = CameraSignalWeights(spec.rig);

  const int width = spec.width, height = spec.height;
  std::array<cv::Mat, 3> grain;
  for (int i = 0; i < layerCount; ++i) {
    grain[i] = spec.grain ? GrainField(Mix(spec.seed ^ Mix(std::uint64_t(frame) * 4 + i + 1)), width, height)
                          : cv::Mat::zeros(height, width, CV_32FC1);
  }

  const double cropX0 = kCrop.left / 100.0, cropX1 = 1.0 - kCrop.right / 100.0;
  const double cropY0 = kCrop.top / 100.0, cropY1 = 1.0 - kCrop.bottom / 100.0;
  cv::Mat signal(height, width, CV_32FC3);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  ParallelRows(height, RowBandCount(pixels), [&](int firstRow, int endRow) {
    for (int py = firstRow; py < endRow; ++py) {
      const double cy = (py + 0.5) / height;
      const double v = (cy - cropY0) / (cropY1 - cropY0);
      auto* out = signal.ptr<cv::Vec3f>(py);
      for (int px = 0; px < width; ++px) {
        const double cx = (px + 0.5) / width;
        if (InOpening(cx, cy)) {
          for (int k = 0; k < 3; ++k) {
            double s = 0.0;
            for (int b = 0; b < kBands; ++b) s += weights[k][b];
            out[px][k] = static_cast<float>(s);
          }
          continue;
        }
        std::array<double, 3> x{-20.0, -20.0, -20.0};
        if (kImageArea.Contains(cx, cy)) {
          const double u = (cx - cropX0) / (cropX1 - cropX0);
          const PatchExposure* hit = nullptr;
          for (const PatchExposure& p : patches) {
            if (p.area.Contains(u, v)) {
              hit = &p;
              break;
            }
          }
          std::array<double, 3> rel{};
          if (hit != nullptr) {
            rel = hit->relative;
          } else {
            const Texture t = BackgroundAt(u, v, f.variant);
            for (int i = 0; i < 3; ++i) rel[i] = t.brightness * (t.share * foliage[i] + (1.0 - t.share) * soil[i]);
          }
          for (int i = 0; i < 3; ++i) x[i] = std::log10(std::max(rel[i], 1e-9)) + logEv;
        }
        std::array<double, 3> first{}, share{0.0, 0.0, 0.0};
        for (int i = 0; i < layerCount; ++i) first[i] = tables[i](x[i]);
        for (int i = 0; i < layerCount; ++i) {
          double xi = x[i];
          for (int j = 0; j < layerCount; ++j) xi -= stock.inhibition[i][j] * first[j];
          const EmulsionLayer& layer = stock.layers[i];
          double s = tables[i](xi);
          const double d = s * layer.dyeDensity;
          const double noise = layer.granularity * std::sqrt(d + 0.05) * grain[i].at<float>(py, px);
          s += noise / std::max(layer.dyeDensity, 1e-6);
          share[i] = std::clamp(s, 0.0, 1.0);
        }
        double sig[3] = {0.0, 0.0, 0.0};
        for (int b = 0; b < kBands; ++b) {
          double density = k0[b];
          for (int i = 0; i < layerCount; ++i) density += share[i] * e[i][b];
          const double t = std::exp(-2.302585092994046 * density);
          for (int k = 0; k < 3; ++k) sig[k] += weights[k][b] * t;
        }
        for (int k = 0; k < 3; ++k) out[px][k] = static_cast<float>(sig[k]);
      }
    }
  });
  return signal;
}

bool WriteNegativeFrame(const RollSpec& spec, int frame, const std::filesystem::path& path, std::string* error) {
  const cv::Mat signal = SimulateCameraSignal(spec, frame);
  const CaptureRig& rig = spec.rig;
  const double range = rig.whiteLevel - rig.blackLevel;
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kBayerRggb;
  options.width = spec.width;
  options.height = spec.height;
  options.blackLevels = {rig.blackLevel};
  options.whiteLevel = static_cast<std::uint32_t>(rig.whiteLevel);
  options.colorMatrix1 = FittedColorMatrix(rig);
  options.calibrationIlluminant1 = 21;
  options.colorMatrix2.reset();
  options.asShotNeutral = LightNeutral(rig);
  options.model = "Film Copy Stand";
  options.uniqueCameraModel = "Vellum Film Copy Stand";
  options.rowsPerStrip = 64;

  std::vector<std::uint16_t> rgb(static_cast<std::size_t>(spec.width) * spec.height * 3);
  for (int y = 0; y < spec.height; ++y) {
    const auto* row = signal.ptr<cv::Vec3f>(y);
    for (int x = 0; x < spec.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        const double dn = rig.blackLevel + std::clamp(double(row[x][k]), 0.0, 1.0) * range;
        rgb[(static_cast<std::size_t>(y) * spec.width + x) * 3 + k] = static_cast<std::uint16_t>(std::lround(dn));
      }
    }
  }
  options.samples = MosaicFromRgb(options, rgb);
  if (spec.cameraNoise) {
    cv::RNG rng(Mix(spec.seed ^ Mix(0xC0FFEEull + std::uint64_t(frame))));
    const double electronsPerDn = rig.fullWellElectrons / range;
    for (std::uint16_t& s : options.samples) {
      const double signalDn = std::max(0.0, double(s) - rig.blackLevel);
      const double sigma = std::sqrt(signalDn / electronsPerDn + rig.readNoise * rig.readNoise);
      const double v = double(s) + sigma * rng.gaussian(1.0);
      s = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, rig.whiteLevel)));
    }
  }
  return WriteSyntheticDng(path.string(), options, error);
}

bool WriteNegativeRoll(const RollSpec& spec, const std::filesystem::path& folder, RollTruth* truth,
                       std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  RollTruth roll;
  roll.stock = spec.stock.name;
  roll.monochrome = spec.stock.monochrome;
  roll.seed = spec.seed;
  for (int i = 0; i < static_cast<int>(spec.frames.size()); ++i) {
    FrameTruth frame = DescribeFrame(spec, i);
    if (!WriteNegativeFrame(spec, i, folder / frame.file, error)) return false;
    roll.frames.push_back(std::move(frame));
  }
  if (!WriteGroundTruthFile(folder / kGroundTruthFileName, roll, error)) return false;
  if (truth != nullptr) *truth = std::move(roll);
  return true;
}

cv::Mat RenderSceneAcesCg(const RollSpec& spec, int frame, int width, int height) {
  const FrameSpec& f = spec.frames.at(static_cast<std::size_t>(frame));
  const Spectrum light = Planckian(TakingKelvin(f.variant));
  const Vec3 white = LightWhite(light);
  const Mat3 toAcesCg = Multiply(XyzToAcesCg(), BradfordAdaptation(white, AcesWhite()));
  const std::vector<ScenePatch> patches = ScenePatches(light);
  std::vector<Vec3> colours;
  for (const ScenePatch& p : patches) colours.push_back(Multiply(toAcesCg, ReflectanceXyz(p.reflectance, light)));
  const Vec3 foliage = Multiply(toAcesCg, ReflectanceXyz(BackgroundFoliage(), light));
  const Vec3 soil = Multiply(toAcesCg, ReflectanceXyz(BackgroundSoil(), light));
  cv::Mat image(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    auto* row = image.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      Vec3 c{};
      bool found = false;
      for (std::size_t i = 0; i < patches.size() && !found; ++i) {
        if (patches[i].area.Contains(u, v)) {
          c = colours[i];
          found = true;
        }
      }
      if (!found) {
        const Texture t = BackgroundAt(u, v, f.variant);
        for (int k = 0; k < 3; ++k) c[k] = t.brightness * (t.share * foliage[k] + (1.0 - t.share) * soil[k]);
      }
      row[x] = cv::Vec3f(float(c[0]), float(c[1]), float(c[2]));
    }
  }
  return image;
}

}  // namespace vell::testing::film_sim

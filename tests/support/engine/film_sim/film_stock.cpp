#include "tests/support/engine/film_sim/film_stock.h"

#include <algorithm>
#include <cmath>

namespace vell::testing::film_sim {
namespace {

// Three populations around a layer's speed: the slow and fast ones make the
// shoulder and the toe; `contrast` narrows them all.
std::vector<GrainPopulation> Populations(double centre, double contrast) {
  const double s = 1.0 / contrast;
  return {{centre - 0.95 * s, 0.45 * s, 0.30}, {centre, 0.48 * s, 0.42}, {centre + 1.0 * s, 0.52 * s, 0.28}};
}

Spectrum YellowDye(double unwanted) { return Gaussian(445.0, 24.0) + Gaussian(520.0, 30.0, unwanted); }
Spectrum MagentaDye(double unwanted) { return Gaussian(545.0, 30.0) + Gaussian(440.0, 28.0, unwanted); }
Spectrum CyanDye(double unwantedGreen, double unwantedBlue) {
  return Gaussian(665.0, 45.0) + Gaussian(545.0, 35.0, unwantedGreen) + Gaussian(440.0, 30.0, unwantedBlue);
}

Spectrum ClearBase(double level) { return Constant(level) + Step(430.0, 18.0, 0.04, 0.0); }

struct StockShape {
  std::string name;
  std::array<double, 3> peaks{};      // blue, green, red layer sensitivity peaks
  std::array<double, 3> contrast{};   // per-layer contrast of the populations
  std::array<double, 3> dyeDensity{};
  double magentaMask = 0.0;           // yellow coloured coupler of the magenta layer
  double cyanMaskBlue = 0.0;          // red coloured coupler of the cyan layer
  double cyanMaskGreen = 0.0;
  double unwanted = 1.0;              // scales the dyes' unwanted absorptions
  double inhibition = 0.0;
  double granularity = 0.02;
  double baseLevel = 0.10;
};

FilmStock BuildStock(const StockShape& shape) {
  FilmStock stock;
  stock.name = shape.name;
  const double widths[] = {22.0, 26.0, 28.0};
  for (int i = 0; i < 3; ++i) {
    EmulsionLayer& layer = stock.layers[i];
    layer.sensitivity = Gaussian(shape.peaks[i], widths[i]);
    layer.populations = Populations(-1.0, shape.contrast[i]);
    layer.dyeDensity = shape.dyeDensity[i];
    layer.fog = 0.02 + 0.01 * i;
    layer.granularity = shape.granularity;
  }
  stock.layers[0].dye = YellowDye(0.10 * shape.unwanted);
  stock.layers[1].dye = MagentaDye(0.32 * shape.unwanted);
  stock.layers[2].dye = CyanDye(0.14 * shape.unwanted, 0.07 * shape.unwanted);
  stock.layers[0].coupler = Constant(0.0);
  stock.layers[1].coupler = Gaussian(445.0, 26.0, shape.magentaMask);
  stock.layers[2].coupler = Gaussian(450.0, 30.0, shape.cyanMaskBlue) + Gaussian(535.0, 32.0, shape.cyanMaskGreen);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) stock.inhibition[i][j] = i == j ? 0.0 : shape.inhibition * (std::abs(i - j) == 1 ? 1.0 : 0.5);
  }
  stock.base = ClearBase(shape.baseLevel);
  stock.exposureOffset = 0.0;
  return stock;
}

// Uniform in [0, 1) from a 64-bit generator, the same on every platform.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed ^ 0x9E3779B97F4A7C15ull) {}
  double Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
  }
  double In(double low, double high) { return low + (high - low) * Next(); }

 private:
  std::uint64_t state_;
};

double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

}  // namespace

FilmStock AmberStock() {
  return BuildStock({"amber", {445.0, 545.0, 645.0}, {0.95, 0.95, 0.90}, {2.3, 2.2, 2.1},
                     0.55, 0.42, 0.30, 1.0, 0.18, 0.018, 0.12});
}

FilmStock CoralStock() {
  return BuildStock({"coral", {450.0, 550.0, 640.0}, {1.05, 1.10, 1.00}, {2.5, 2.4, 2.3},
                     0.30, 0.22, 0.16, 1.1, 0.32, 0.020, 0.09});
}

FilmStock SlateStock() {
  return BuildStock({"slate", {440.0, 540.0, 655.0}, {1.25, 1.30, 1.20}, {2.9, 2.8, 2.7},
                     0.45, 0.32, 0.22, 0.8, 0.06, 0.016, 0.10});
}

FilmStock SilverStock() {
  FilmStock stock;
  stock.name = "silver";
  stock.monochrome = true;
  EmulsionLayer& layer = stock.layers[0];
  layer.sensitivity = Clamp(Gaussian(520.0, 90.0) + Gaussian(640.0, 25.0, 0.45), 0.0, 1.0);
  layer.populations = Populations(-1.0, 1.1);
  layer.dyeDensity = 2.0;
  layer.dye = Constant(1.0) + Step(470.0, 30.0, 0.06, 0.0);  // silver is nearly grey, a little warm
  layer.coupler = Constant(0.0);
  layer.fog = 0.03;
  layer.granularity = 0.025;
  for (int i = 1; i < 3; ++i) {
    stock.layers[i].sensitivity = layer.sensitivity;
    stock.layers[i].populations = layer.populations;
    stock.layers[i].dyeDensity = 0.0;
    stock.layers[i].dye = Constant(0.0);
    stock.layers[i].coupler = Constant(0.0);
  }
  stock.base = Constant(0.08);
  return stock;
}

std::vector<FilmStock> NamedColourStocks() { return {AmberStock(), CoralStock(), SlateStock()}; }

FilmStock RandomStock(std::uint64_t seed) {
  Draw d(seed);
  StockShape shape;
  shape.name = "random_" + std::to_string(seed);
  shape.peaks = {d.In(435.0, 460.0), d.In(535.0, 560.0), d.In(625.0, 660.0)};
  const double contrast = d.In(0.9, 1.3);
  for (int i = 0; i < 3; ++i) {
    shape.contrast[i] = contrast * d.In(0.92, 1.08);
    shape.dyeDensity[i] = d.In(2.1, 2.9);
  }
  shape.magentaMask = d.In(0.2, 0.6);
  shape.cyanMaskBlue = d.In(0.15, 0.45);
  shape.cyanMaskGreen = d.In(0.1, 0.35);
  shape.unwanted = d.In(0.7, 1.2);
  shape.inhibition = d.In(0.0, 0.35);
  shape.granularity = d.In(0.012, 0.025);
  shape.baseLevel = d.In(0.07, 0.14);
  return BuildStock(shape);
}

double DevelopedShare(const EmulsionLayer& layer, double logExposure) {
  double developed = 0.0, total = 0.0;
  for (const GrainPopulation& p : layer.populations) {
    developed += p.share * NormalCdf((logExposure - p.logSpeed) / p.spread);
    total += p.share;
  }
  const double share = total > 0.0 ? developed / total : 0.0;
  return layer.fog + (1.0 - layer.fog) * share;
}

std::array<double, 3> DevelopLayers(const FilmStock& stock, const std::array<double, 3>& logExposure) {
  const int count = stock.monochrome ? 1 : 3;
  std::array<double, 3> first{0.0, 0.0, 0.0};
  for (int i = 0; i < count; ++i) first[i] = DevelopedShare(stock.layers[i], logExposure[i]);
  std::array<double, 3> shares{0.0, 0.0, 0.0};
  for (int i = 0; i < count; ++i) {
    double x = logExposure[i];
    for (int j = 0; j < count; ++j) x -= stock.inhibition[i][j] * first[j];
    shares[i] = DevelopedShare(stock.layers[i], x);
  }
  return shares;
}

Spectrum FilmDensity(const FilmStock& stock, const std::array<double, 3>& shares) {
  Spectrum d = stock.base;
  const int count = stock.monochrome ? 1 : 3;
  for (int i = 0; i < count; ++i) {
    const EmulsionLayer& layer = stock.layers[i];
    for (int b = 0; b < kBands; ++b) {
      d[b] += shares[i] * layer.dyeDensity * layer.dye[b] + (1.0 - shares[i]) * layer.coupler[b];
    }
  }
  return d;
}

std::array<double, 3> LayerLogExposure(const FilmStock& stock, const Spectrum& reflectance, const Spectrum& light,
                                       double ev) {
  std::array<double, 3> x{};
  for (int i = 0; i < 3; ++i) {
    const Spectrum lit = light * stock.layers[i].sensitivity;
    const double relative = Integrate(lit, reflectance) / Integrate(lit, Constant(1.0));
    x[i] = std::log10(std::max(relative, 1e-9)) + ev * std::log10(2.0) + stock.exposureOffset;
  }
  return x;
}

}  // namespace vell::testing::film_sim

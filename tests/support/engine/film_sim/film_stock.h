// A simulated film stock: three emulsion layers, each with its spectral
// sensitivity, a characteristic built from grain populations of different
// sensitivity (toe, straight part and shoulder emerge from their sum), a dye
// with its unwanted absorptions and a coloured coupler that masks until the
// layer's dye forms; development inhibition between layers; base and fog;
// and granularity. Three named colour stocks, one black-and-white stock and
// seeded random stocks within physical ranges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/engine/film_sim/spectra.h"

namespace vell::testing::film_sim {

struct GrainPopulation {
  double logSpeed = 0.0;  // log10 exposure at which half its grains develop
  double spread = 0.5;    // spread of its grains' sensitivities, log10 units
  double share = 1.0;     // share of the layer's silver
};

struct EmulsionLayer {
  Spectrum sensitivity{};  // relative spectral sensitivity, peak 1
  std::vector<GrainPopulation> populations;
  double dyeDensity = 1.0;   // peak density of the fully developed dye
  Spectrum dye{};            // dye spectral density, peak 1
  Spectrum coupler{};        // density of the undeveloped coloured coupler
  double fog = 0.0;          // developed share without exposure
  double granularity = 0.0;  // density noise at unit density
};

struct FilmStock {
  std::string name;
  bool monochrome = false;  // only layer 0 is used
  // Layers in order blue-sensitive (yellow dye), green (magenta), red (cyan).
  std::array<EmulsionLayer, 3> layers;
  // inhibition[i][j]: log10 exposure lost by layer i per unit of layer j's
  // developed share.
  std::array<std::array<double, 3>, 3> inhibition{};
  Spectrum base{};             // base density
  double exposureOffset = 0.0;  // log10 exposure added for the stock's speed
};

// "amber": strong orange mask, soft contrast, moderate interlayer effects.
FilmStock AmberStock();
// "coral": light mask, medium contrast, strong interlayer effects.
FilmStock CoralStock();
// "slate": medium mask, hard contrast, weak interlayer effects.
FilmStock SlateStock();
// "silver": a panchromatic black-and-white stock.
FilmStock SilverStock();
std::vector<FilmStock> NamedColourStocks();
// A stock drawn from physical ranges by `seed` (hold-out stocks).
FilmStock RandomStock(std::uint64_t seed);

// Developed share of one layer at log10 exposure x (0..1, fog included).
double DevelopedShare(const EmulsionLayer& layer, double logExposure);

// The developed shares of the three layers for the layers' log10
// exposures, with interlayer inhibition (monochrome: layers 1 and 2 stay 0).
std::array<double, 3> DevelopLayers(const FilmStock& stock, const std::array<double, 3>& logExposure);

// The film's spectral density for the developed shares:
// base + sum_i (share_i dye_i dyeDensity_i + (1 - share_i) coupler_i).
Spectrum FilmDensity(const FilmStock& stock, const std::array<double, 3>& shares);

// Log10 exposure of each layer for a reflectance lit by `light` at `ev`
// stops from normal exposure.
std::array<double, 3> LayerLogExposure(const FilmStock& stock, const Spectrum& reflectance, const Spectrum& light,
                                       double ev);

}  // namespace vell::testing::film_sim

// The ground-truth file that goes with a roll (synthetic or a real capture
// of a known scene), a line-based text, one record a line, words separated
// by blanks, names without blanks:
//
//   film-sim-truth 1
//   roll <stock name> <monochrome 0|1> <seed>
//   frame <file name> <ev> <variant> <taking kelvin>
//   crop <top> <bottom> <left> <right>          insets, percent of the capture
//   midgrey <patch index> <reference ACEScg Y>
//   opening <x0> <y0> <x1> <y1>                 bare light, capture 0..1
//   rebate <x0> <y0> <x1> <y1>                  unexposed film, capture 0..1
//   patch <name> <chart|ramp|hue> <x0> <y0> <x1> <y1> <L> <a> <b> <R> <G> <B>
//                                               sample rectangle in the crop
//                                               (0..1), Lab D50, ACEScg
//
// A frame's crop, midgrey, opening, rebate and patch lines follow its frame
// line. Anything after '#' on a line is ignored.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/engine/film_sim/negative_roll.h"

namespace vell::testing::film_sim {

inline constexpr const char* kGroundTruthFileName = "ground_truth.txt";

bool WriteGroundTruthFile(const std::filesystem::path& path, const RollTruth& truth, std::string* error = nullptr);

// Parses the text of a ground-truth file. False with the line and what is
// wrong in `error` for anything malformed: unknown records, missing or
// non-finite numbers, rectangles outside 0..1 or empty, a mid-grey index
// outside the frame's patches, a frame without patches.
bool ParseGroundTruth(const std::string& text, RollTruth* truth, std::string* error = nullptr);

bool ReadGroundTruthFile(const std::filesystem::path& path, RollTruth* truth, std::string* error = nullptr);

}  // namespace vell::testing::film_sim

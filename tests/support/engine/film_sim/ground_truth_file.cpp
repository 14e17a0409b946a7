#include "tests/support/engine/film_sim/ground_truth_file.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace vell::testing::film_sim {
namespace {

const char* KindName(PatchKind kind) {
  switch (kind) {
    case PatchKind::kRamp:
      return "ramp";
    case PatchKind::kHue:
      return "hue";
    case PatchKind::kChart:
      break;
  }
  return "chart";
}

bool Fail(std::string* error, int line, const std::string& what) {
  if (error != nullptr) *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

bool ValidRect(const NormalisedRect& r) {
  return r.x0 >= 0.0 && r.y0 >= 0.0 && r.x1 <= 1.0 && r.y1 <= 1.0 && r.x1 > r.x0 && r.y1 > r.y0;
}

// Reads `count` finite numbers.
template <typename T>
bool ReadNumbers(std::istringstream& in, T* values, int count) {
  for (int i = 0; i < count; ++i) {
    double v = 0.0;
    if (!(in >> v) || !std::isfinite(v)) return false;
    values[i] = static_cast<T>(v);
  }
  return true;
}

bool ReadRect(std::istringstream& in, NormalisedRect* r) {
  double v[4];
  if (!ReadNumbers(in, v, 4)) return false;
  *r = {v[0], v[1], v[2], v[3]};
  return ValidRect(*r);
}

bool FrameComplete(const FrameTruth& f) {
  return !f.patches.empty() && f.midGreyPatch >= 0 && f.midGreyPatch < static_cast<int>(f.patches.size());
}

}  // namespace

bool WriteGroundTruthFile(const std::filesystem::path& path, const RollTruth& truth, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
  }
  out << std::setprecision(9);
  out << "film-sim-truth 1\n";
  out << "roll " << truth.stock << ' ' << (truth.monochrome ? 1 : 0) << ' ' << truth.seed << '\n';
  for (const FrameTruth& f : truth.frames) {
    out << "frame " << f.file << ' ' << f.ev << ' ' << f.variant << ' ' << f.takingKelvin << '\n';
    out << "crop " << f.crop.top << ' ' << f.crop.bottom << ' ' << f.crop.left << ' ' << f.crop.right << '\n';
    out << "midgrey " << f.midGreyPatch << ' ' << f.midGreyLuminance << '\n';
    out << "opening " << f.opening.x0 << ' ' << f.opening.y0 << ' ' << f.opening.x1 << ' ' << f.opening.y1 << '\n';
    out << "rebate " << f.rebate.x0 << ' ' << f.rebate.y0 << ' ' << f.rebate.x1 << ' ' << f.rebate.y1 << '\n';
    for (const PatchTruth& p : f.patches) {
      out << "patch " << p.name << ' ' << KindName(p.kind) << ' ' << p.sample.x0 << ' ' << p.sample.y0 << ' '
          << p.sample.x1 << ' ' << p.sample.y1 << ' ' << p.labD50[0] << ' ' << p.labD50[1] << ' ' << p.labD50[2]
          << ' ' << p.acesCg[0] << ' ' << p.acesCg[1] << ' ' << p.acesCg[2] << '\n';
    }
  }
  out.flush();
  if (!out) {
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool ParseGroundTruth(const std::string& text, RollTruth* truth, std::string* error) {
  RollTruth roll;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool header = false;
  while (std::getline(lines, line)) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string record;
    if (!(in >> record)) continue;
    if (!header) {
      int version = 0;
      if (record != "film-sim-truth" || !(in >> version) || version != 1) {
        return Fail(error, number, "not a version 1 ground-truth file");
      }
      header = true;
      continue;
    }
    FrameTruth* frame = roll.frames.empty() ? nullptr : &roll.frames.back();
    bool ok = true;
    if (record == "roll") {
      int mono = 0;
      ok = static_cast<bool>(in >> roll.stock >> mono >> roll.seed) && (mono == 0 || mono == 1);
      roll.monochrome = mono == 1;
    } else if (record == "frame") {
      if (frame != nullptr && !FrameComplete(*frame)) return Fail(error, number, "previous frame is incomplete");
      FrameTruth f;
      f.patches.clear();
      ok = static_cast<bool>(in >> f.file) && ReadNumbers(in, &f.ev, 1) && static_cast<bool>(in >> f.variant) &&
           ReadNumbers(in, &f.takingKelvin, 1) && f.file.find('/') == std::string::npos && f.file != ".." &&
           f.file != ".";
      roll.frames.push_back(f);
    } else if (frame == nullptr) {
      return Fail(error, number, "'" + record + "' before any frame");
    } else if (record == "crop") {
      float v[4];
      ok = ReadNumbers(in, v, 4);
      frame->crop = {v[0], v[1], v[2], v[3]};
      for (float x : v) ok = ok && x >= 0.0f && x < 100.0f;
      ok = ok && v[0] + v[1] < 100.0f && v[2] + v[3] < 100.0f;
    } else if (record == "midgrey") {
      ok = static_cast<bool>(in >> frame->midGreyPatch) && ReadNumbers(in, &frame->midGreyLuminance, 1) &&
           frame->midGreyLuminance > 0.0;
    } else if (record == "opening") {
      ok = ReadRect(in, &frame->opening);
    } else if (record == "rebate") {
      ok = ReadRect(in, &frame->rebate);
    } else if (record == "patch") {
      PatchTruth p;
      std::string kind;
      ok = static_cast<bool>(in >> p.name >> kind) && ReadRect(in, &p.sample) && ReadNumbers(in, p.labD50.data(), 3) &&
           ReadNumbers(in, p.acesCg.data(), 3);
      if (kind == "chart") {
        p.kind = PatchKind::kChart;
      } else if (kind == "ramp") {
        p.kind = PatchKind::kRamp;
      } else if (kind == "hue") {
        p.kind = PatchKind::kHue;
      } else {
        ok = false;
      }
      frame->patches.push_back(p);
    } else {
      return Fail(error, number, "unknown record '" + record + "'");
    }
    if (!ok) return Fail(error, number, "malformed '" + record + "' record");
    std::string extra;
    if (in >> extra) return Fail(error, number, "unexpected '" + extra + "'");
  }
  if (!header) return Fail(error, number, "empty ground-truth file");
  if (roll.frames.empty()) return Fail(error, number, "no frames");
  if (!FrameComplete(roll.frames.back())) return Fail(error, number, "last frame is incomplete");
  if (truth != nullptr) *truth = std::move(roll);
  return true;
}

bool ReadGroundTruthFile(const std::filesystem::path& path, RollTruth* truth, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path.string();
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseGroundTruth(text.str(), truth, error);
}

}  // namespace vell::testing::film_sim

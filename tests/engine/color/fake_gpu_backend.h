// A scripted GPU backend for the colour tests: every GPU operation is logged
// and either declines (the default) or passes its input through, so the
// tests can see which road each step took.
#pragma once

#include "engine/compute/interface/apply_backend.h"

#include <opencv2/core.hpp>

#include <set>
#include <string>
#include <vector>

namespace vell {

class FakeGpuBackend : public ApplyBackend {
 public:
  // Scripted answers. A set result image is returned as is; otherwise an
  // operation marked ok passes its input through.
  std::set<std::string> programs;  // keys with a registered program
  bool programsOk = true;
  bool adxOk = false;
  bool shoulderOk = false;
  bool shadowHoldOk = false;
  bool gamutSafetyOk = false;
  bool acesAdjustAvailable = false;
  bool acesAdjustOk = false;
  bool displayCurveOk = false;
  cv::Mat gamutSafetyResult;
  cv::Mat adxResult;

  // What happened.
  std::vector<std::string> log;
  int calls = 0;
  std::uint32_t lastGamut = 99;
  std::uint32_t lastTransfer = 99;

  bool IsGpu() const override { return true; }
  std::string UnavailableReason() const override { return "none"; }
  std::string BackendName() const override { return "fake-gpu"; }
  int OcioShaderOption() const override { return 0; }
  void CompileOcioDisplayPrograms(const std::string& key, const GpuShaderProgram&) override { programs.insert(key); }
  bool HasOcioDisplay(const std::string& key) const override { return programs.count(key) != 0; }

  bool ApplyKeyedDisplay(const cv::Mat& input, const std::string& key, cv::Mat& output,
                         std::int32_t kernelMode) override {
    Note("program:" + key + (kernelMode == kKeyedDisplayGamutSafety ? "+safety" : ""));
    return Answer(programsOk && programs.count(key) != 0, input, output);
  }
  bool DisplayOutputFloatHighlightSafety(const cv::Mat& image, cv::Mat& output) override {
    Note("adx");
    if (!adxResult.empty()) {
      output = adxResult.clone();
      return true;
    }
    return Answer(adxOk, image, output);
  }
  bool DisplayOutputFloatChainInput(const cv::Mat& image, cv::Mat& output) override {
    Note("shoulder");
    return Answer(shoulderOk, image, output);
  }
  bool DisplayOutputFloatToneLut(const cv::Mat& image, const BalancedShadowGainLut&, cv::Mat& output) override {
    Note("shadow_hold");
    return Answer(shadowHoldOk, image, output);
  }
  bool DisplayOutputFloatGamutSafety(const cv::Mat& image, std::uint32_t gamut, std::uint32_t transfer,
                             cv::Mat& output) override {
    Note("gamut_safety");
    lastGamut = gamut;
    lastTransfer = transfer;
    if (!gamutSafetyResult.empty()) {
      output = gamutSafetyResult.clone();
      return true;
    }
    return Answer(gamutSafetyOk, image, output);
  }
  bool HasPositivePipelines() const override { return acesAdjustAvailable; }
  bool AcesAdjustF32(const cv::Mat& image, const AdjustmentToneParams*, cv::Mat& output) override {
    Note("aces_adjust");
    return Answer(acesAdjustOk, image, output);
  }
  bool DisplayCurveF32(const cv::Mat& image, const AdjustmentToneParams*, cv::Mat& output) override {
    Note("display_curve");
    return Answer(displayCurveOk, image, output);
  }

 private:
  void Note(const std::string& what) {
    ++calls;
    log.push_back(what);
  }
  static bool Answer(bool ok, const cv::Mat& input, cv::Mat& output) {
    if (!ok) {
      output.release();
      return false;
    }
    output = input.clone();
    return true;
  }
};

// Stands in for the CPU backend (which lives in the compute layer): not a
// GPU, declines every GPU operation.
class CpuLikeBackend final : public FakeGpuBackend {
 public:
  bool IsGpu() const override { return false; }
};

}  // namespace vell

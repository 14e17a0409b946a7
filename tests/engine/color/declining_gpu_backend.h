// A GPU-named compute backend for the input ICC tests that gives the
// interface's failure answer for every operation; tests derive from it and
// answer only the input-profile operations they exercise.
#pragma once

#include <string>
#include <utility>

#include "engine/compute/interface/apply_backend.h"

namespace vell::testing {

class DecliningGpuBackend : public ApplyBackend {
 public:
  explicit DecliningGpuBackend(std::string name, int language = 0) : name_(std::move(name)), language_(language) {}

  bool IsGpu() const override { return name_ != "cpu"; }
  std::string UnavailableReason() const override { return name_ != "cpu" ? "none" : "cpu_backend"; }
  std::string BackendName() const override { return name_; }
  int OcioShaderOption() const override { return language_; }

 private:
  std::string name_;
  int language_;
};

}  // namespace vell::testing

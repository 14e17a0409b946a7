// Sets or unsets environment variables for the life of a test scope and
// restores the previous values afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vell::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void Remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

// Unsets every variable the RAW input options read, so that a test starts
// from the defaults whatever the caller's environment holds.
inline void ClearRawInputEnvironment(ScopedEnvironment& env) {
  for (const char* name :
       {"KESTRINE_RAW_INPUT", "KESTRINE_BAYER_DEMOSAIC", "KESTRINE_LIBRAW_HALF", "KESTRINE_REDUCED_HALF_BAYER_CELLS",
        "KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL", "KESTRINE_BYPASS_KESTRINE_CCM", "KESTRINE_POST_CCM_MIN_FLOOR",
        "KESTRINE_POST_CCM_MIN_FLOOR_EPS", "KESTRINE_XTRANS_DEMOSAIC", "KESTRINE_XTRANS_GUIDED_BLUE_THRESHOLD",
        "KESTRINE_XTRANS_ADAPTIVE_BLUE_LOW_THRESHOLD", "KESTRINE_XTRANS_ADAPTIVE_BLUE_CONTRAST",
        "KESTRINE_RAW_CONTENT_AUTO_WB", "KESTRINE_CAMCONST_JSON"}) {
    env.Unset(name);
  }
}

}  // namespace vell::testing

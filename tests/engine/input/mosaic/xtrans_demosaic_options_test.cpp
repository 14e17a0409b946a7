#include "engine/input/mosaic/xtrans_demosaic_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace vell {
namespace {

// Sets a variable for one test and restores the previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XtransDemosaicOptions, MethodAliasesAreMatchedWholeAndCaseInsensitively) {
  struct Case {
    const char* value;
    const char* method;
  };
  const Case cases[] = {
      {nullptr, "weighted_guided_blue_v1"},
      {"", "weighted_guided_blue_v1"},
      {"libraw", "libraw_camera_rgb_v1"},
      {"LibRaw", "libraw_camera_rgb_v1"},
      {"libraw_camera_rgb_v1", "weighted_guided_blue_v1"},
      {"Weighted", "weighted_neighbor_v1"},
      {"weighted_v1", "weighted_neighbor_v1"},
      {"weighted_neighbor_v1", "weighted_guided_blue_v1"},
      {"adaptive", "weighted_guided_blue_adaptive_v1"},
      {"guided-adaptive", "weighted_guided_blue_adaptive_v1"},
      {"guided_adaptive", "weighted_guided_blue_adaptive_v1"},
      {"RT3LIKE", "weighted_guided_blue_adaptive_v1"},
      {"guided", "weighted_guided_blue_v1"},
      {" weighted", "weighted_guided_blue_v1"},
      {"something else", "weighted_guided_blue_v1"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("KESTRINE_XTRANS_DEMOSAIC", c.value);
    EXPECT_EQ(XtransDemosaicMethod(), c.method) << (c.value ? c.value : "(unset)");
  }
}

TEST(XtransDemosaicOptions, ThresholdsParseALeadingNumberOrFallBack) {
  struct Case {
    const char* value;
    float expected;
  };
  const Case cases[] = {
      {nullptr, 0.0475f}, {"", 0.0475f},   {"0.06x", 0.06f},  {"abc", 0.0475f}, {"inf", 0.0475f},
      {"nan", 0.0475f},   {"1e999", 0.0475f}, {"-1", -1.0f},  {"  0.5", 0.5f},   {"+0.25", 0.25f},
      {"7", 7.0f},
  };
  for (const Case& c : cases) {
    ScopedEnv env("KESTRINE_XTRANS_GUIDED_BLUE_THRESHOLD", c.value);
    EXPECT_FLOAT_EQ(XtransGuidedBlueThreshold(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ScopedEnv low("KESTRINE_XTRANS_ADAPTIVE_BLUE_LOW_THRESHOLD", nullptr);
  ScopedEnv contrast("KESTRINE_XTRANS_ADAPTIVE_BLUE_CONTRAST", "0.01;");
  EXPECT_FLOAT_EQ(XtransAdaptiveBlueLowThreshold(), 0.035f);
  EXPECT_FLOAT_EQ(XtransAdaptiveBlueContrast(), 0.01f);
}

TEST(XtransDemosaicOptions, LengthPrefixedFieldsAndCaptureMatchIndex) {
  EXPECT_EQ(LengthPrefixedField("abc"), "3:abc");
  EXPECT_EQ(LengthPrefixedField(""), "0:");
  EXPECT_EQ(LengthPrefixedField(std::string("a|b=c\0d", 7)), std::string("7:a|b=c\0d", 9));
  EXPECT_EQ(LengthPrefixedField(std::string(12, 'z')), "12:" + std::string(12, 'z'));

  const std::pair<const char*, int> ids[] = {
      {"wb", 3},          {"white", 3},         {"base_equal", 2}, {"nb_base_equal", 2}, {"light_equal", 1},
      {"nb_light_equal", 1}, {"WB", 0},         {"white ", 0},     {"", 0},              {"nb_wb", 0},
  };
  for (const auto& [id, index] : ids) EXPECT_EQ(CaptureMatchIndex(id), index) << id;
}

}  // namespace
}  // namespace vell

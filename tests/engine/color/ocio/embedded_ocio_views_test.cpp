// Every display and view of the embedded configuration builds a processor,
// and the looks served from memory render exactly as OCIO renders the same
// files read from disk.
#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "assets/embedded_asset_store.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "tests/support/temporary_folder.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

struct DisplayViews {
  std::string display;
  std::vector<std::string> views;
};

// The displays and views the program relies on, in configuration order.
const std::vector<DisplayViews>& ExpectedDisplays() {
  static const std::vector<std::string> p3Hdr = {
      "ACES 2.0 - HDR 500 nits (P3 D65)", "ACES 2.0 - HDR 1000 nits (P3 D65)",
      "ACES 2.0 - HDR 2000 nits (P3 D65)", "ACES 2.0 - HDR 4000 nits (P3 D65)"};
  static const std::vector<DisplayViews> displays = [] {
    std::vector<DisplayViews> d = {
        {"sRGB - Display",
         {"Raw", "ACES 2.0 - SDR 100 nits (Rec.709)", "Kestrine Standard SDR", "ACES 2.0 - SDR Zero Toe (Rec.709)",
          "Kodak 2383 (Rec.709)", "Fujifilm 3513DI (Rec.709)", "OpenDRT Balanced Film (sRGB)",
          "OpenDRT Vivid Film (sRGB)", "OpenDRT Default (sRGB)", "OpenDRT Colorful (sRGB)", "OpenDRT Umbra (sRGB)",
          "ARRI LogC3 v1 (Rec.709)", "RO3R (sRGB)", "Frontier Crystal (sRGB)", "Digital Paper (sRGB)",
          "Un-tone-mapped"}},
        {"Display P3 - Display",
         {"Raw", "ACES 2.0 - SDR 100 nits (P3 D65)", "OpenDRT Colorful (Display P3)", "Un-tone-mapped"}},
        {"Display P3 HDR - Display",
         {"Raw", "ACES 2.0 - HDR 1000 nits (P3 D65)", "ACES 2.0 - SDR 100 nits (Rec.709)", "Un-tone-mapped"}},
        {"P3-D65 - Display",
         {"Raw", "ACES 2.0 - SDR 100 nits (P3 D65)", "ACES 2.0 - SDR 100 nits (Rec.709)", "Un-tone-mapped"}},
        {"Rec.1886 Rec.709 - Display", {"Raw", "ACES 2.0 - SDR 100 nits (Rec.709)", "Un-tone-mapped"}},
        {"Rec.2100-HLG - Display", {"Raw", "ACES 2.0 - HDR 1000 nits (P3 D65)", "Un-tone-mapped"}},
    };
    DisplayViews pq{"Rec.2100-PQ - Display", {"Raw"}};
    for (const auto& v : p3Hdr) pq.views.push_back(v);
    for (const auto& v : p3Hdr) {
      std::string r = v;
      r.replace(r.find("P3 D65"), 6, "Rec.2020");
      pq.views.push_back(r);
    }
    pq.views.push_back("ACES 2.0 - SDR 100 nits (Rec.709)");
    pq.views.push_back("Un-tone-mapped");
    d.push_back(pq);
    DisplayViews st{"ST2084-P3-D65 - Display", {"Raw", "ACES 2.0 - HDR 108 nits (P3 D65)"}};
    for (const auto& v : p3Hdr) st.views.push_back(v);
    st.views.push_back("ACES 2.0 - SDR 100 nits (Rec.709)");
    st.views.push_back("Un-tone-mapped");
    d.push_back(st);
    return d;
  }();
  return displays;
}

std::vector<std::string> ConfigViews(const OCIO::Config& config, const std::string& display) {
  std::vector<std::string> views;
  for (OCIO::ViewType type : {OCIO::VIEW_DISPLAY_DEFINED, OCIO::VIEW_SHARED}) {
    for (int i = 0; i < config.getNumViews(type, display.c_str()); ++i) {
      views.emplace_back(config.getView(type, display.c_str(), i));
    }
  }
  return views;
}

cv::Mat Patch(const std::vector<cv::Vec3f>& colours) {
  cv::Mat image(1, static_cast<int>(colours.size()), CV_32FC3);
  for (int i = 0; i < image.cols; ++i) image.at<cv::Vec3f>(0, i) = colours[static_cast<std::size_t>(i)];
  return image;
}

const std::vector<cv::Vec3f>& TestColours() {
  static const std::vector<cv::Vec3f> colours = {
      {0.0f, 0.0f, 0.0f},   {0.18f, 0.18f, 0.18f}, {0.02f, 0.02f, 0.02f}, {1.0f, 1.0f, 1.0f},
      {0.4f, 0.1f, 0.05f},  {0.05f, 0.3f, 0.1f},   {0.03f, 0.06f, 0.5f},  {4.0f, 3.0f, 2.0f},
      {0.9f, 0.85f, 0.02f}, {0.25f, 0.02f, 0.3f},  {16.0f, 16.0f, 16.0f}, {0.001f, 0.002f, 0.0005f}};
  return colours;
}

TEST(EmbeddedOcioViews, DisplaysListTheViewsTheProgramUses) {
  OcioConstConfigPtr config = LoadEmbeddedOcioConfig(kConfig);
  ASSERT_TRUE(config);
  std::vector<std::string> displays;
  for (int i = 0; i < config->getNumDisplays(); ++i) displays.emplace_back(config->getDisplay(i));
  std::vector<std::string> expected;
  for (const auto& d : ExpectedDisplays()) expected.push_back(d.display);
  EXPECT_EQ(displays, expected);
  for (const auto& d : ExpectedDisplays()) EXPECT_EQ(ConfigViews(*config, d.display), d.views) << d.display;
  for (const char* name : {"ACES2065-1", "ACEScg", "ADX10", "ADX16", "Linear P3-D65", "Linear Rec.2020",
                           "Adobe RGB - Display", "Display P3 Gamma 2.2 - Display", "ACEScct"}) {
    EXPECT_TRUE(config->getColorSpace(name)) << name;
  }
}

TEST(EmbeddedOcioViews, EveryViewRendersAcescgGrey) {
  for (const auto& d : ExpectedDisplays()) {
    for (const auto& view : d.views) {
      SCOPED_TRACE(d.display + " / " + view);
      std::unique_ptr<OcioTransform> t;
      ASSERT_NO_THROW(t = BuildOcioDisplayProcessor(kConfig, "ACEScg", d.display, view));
      cv::Mat image = Patch({{0.045f, 0.045f, 0.045f}, {0.18f, 0.18f, 0.18f}, {0.72f, 0.72f, 0.72f}});
      ASSERT_TRUE(ApplyOcioCpuInPlace(t->cpuProcessor, image));
      const cv::Vec3f dark = image.at<cv::Vec3f>(0, 0), grey = image.at<cv::Vec3f>(0, 1),
                      light = image.at<cv::Vec3f>(0, 2);
      for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(std::isfinite(grey[c]));
        // Brighter scene, brighter display; grey stays near neutral.
        EXPECT_LT(dark[c], grey[c]);
        EXPECT_LT(grey[c], light[c]);
        EXPECT_NEAR(grey[c], grey[1], 0.06f);
      }
      if (view != "Raw") {
        EXPECT_GT(grey[1], 0.15f);
        EXPECT_LT(grey[1], 0.75f);
      }
    }
  }
}

TEST(EmbeddedOcioViews, KnownValues) {
  struct Case {
    const char* display;
    const char* view;
    float expected;  // display code of ACEScg 0.18 grey, all channels
    float tolerance;
  };
  const Case cases[] = {
      // No tone mapping: linear 0.18 encoded with the sRGB curve.
      {"sRGB - Display", "Un-tone-mapped", 0.4614f, 0.002f},
      {"Rec.1886 Rec.709 - Display", "Un-tone-mapped", 0.4895f, 0.002f},
      {"sRGB - Display", "Raw", 0.18f, 1e-6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display) + " / " + c.view);
    auto t = BuildOcioDisplayProcessor(kConfig, "ACEScg", c.display, c.view);
    cv::Mat image = Patch({{0.18f, 0.18f, 0.18f}});
    ApplyOcioCpuInPlace(t->cpuProcessor, image);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(image.at<cv::Vec3f>(0, 0)[ch], c.expected, c.tolerance);
  }
}

// The configuration and its LUT files written out and read by OCIO itself.
class DiskConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    std::filesystem::create_directories(dir_ / "luts");
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
      const std::string name = kEmbeddedAssetTable[i].name;
      if (name.rfind("ocio/", 0) != 0) continue;
      const auto bytes = LoadEmbeddedAsset(name).bytes;
      const std::string rel = name.substr(5);
      std::ofstream out(dir_ / (rel == std::string(kEmbeddedOcioConfigPath).substr(5) ? "config.ocio" : rel),
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
  }
  testing::TemporaryFolder scratch_{"vell-ocio"};
  std::filesystem::path dir_;
};

TEST_F(DiskConfig, LooksServedFromMemoryMatchTheFiles) {
  const std::string diskPath = (dir_ / "config.ocio").string();
  for (const char* view : {"Kestrine Standard SDR", "ACES 2.0 - SDR Zero Toe (Rec.709)", "Kodak 2383 (Rec.709)",
                           "Fujifilm 3513DI (Rec.709)", "OpenDRT Balanced Film (sRGB)", "OpenDRT Vivid Film (sRGB)",
                           "OpenDRT Default (sRGB)", "OpenDRT Colorful (sRGB)", "OpenDRT Umbra (sRGB)",
                           "ARRI LogC3 v1 (Rec.709)", "RO3R (sRGB)", "Frontier Crystal (sRGB)",
                           "Digital Paper (sRGB)"}) {
    SCOPED_TRACE(view);
    auto memory = BuildOcioDisplayProcessor(kConfig, "ACES2065-1", "sRGB - Display", view);
    auto disk = BuildOcioDisplayProcessor(diskPath, "ACES2065-1", "sRGB - Display", view);
    cv::Mat a = Patch(TestColours()), b = Patch(TestColours());
    ApplyOcioCpuInPlace(memory->cpuProcessor, a);
    ApplyOcioCpuInPlace(disk->cpuProcessor, b);
    for (int i = 0; i < a.cols; ++i) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(a.at<cv::Vec3f>(0, i)[c], b.at<cv::Vec3f>(0, i)[c], 2e-5f) << "colour " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vell

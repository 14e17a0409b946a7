#include "engine/color/ocio/embedded_ocio_config.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "assets/embedded_asset_store.h"
#include "engine/color/lut/lut_text_parser.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

const std::string kConfig(kEmbeddedOcioConfigPath);
constexpr const char* kUnavailable = "OCIO LUT is unavailable from embedded or user assets";

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p.string();
  }
  testing::TemporaryFolder scratch_{"vell-cfg"};
  fs::path dir_;
};

std::string ThrownMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

std::string AsText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(EmbeddedOcioConfig, EmbeddedPathLoadsOneSharedConfiguration) {
  OcioConstConfigPtr a = LoadEmbeddedOcioConfig(kConfig);
  ASSERT_TRUE(a);
  OcioConstConfigPtr b;
  std::thread other([&] { b = LoadEmbeddedOcioConfig(kConfig); });
  other.join();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_STREQ(a->getName(), "studio-config-v3.0.0_aces-v2.0_ocio-v2.4");
  EXPECT_STREQ(a->getColorSpace("scene_linear")->getName(), "ACEScg");
}

TEST_F(TempDir, OnlyTheEmbeddedPathItselfNamesTheEmbeddedConfiguration) {
  // A folder that does not exist, or a same-named file elsewhere, is a disk
  // path like any other.
  EXPECT_FALSE(LoadEmbeddedOcioConfig((dir_ / "missing" / fs::path(kConfig).filename()).string()));
  EXPECT_FALSE(LoadEmbeddedOcioConfig("/nowhere/" + kConfig));
  EXPECT_FALSE(LoadEmbeddedOcioConfig("ocio/Studio-config-v3.0.0_aces-v2.0_ocio-v2.4.ocio"));
}

TEST_F(TempDir, BrokenConfigurationStaysEmptyAfterRepair) {
  const std::string path = Write("broken.ocio", "ocio_profile_version: 2.1\nroles: [\n");
  EXPECT_FALSE(LoadEmbeddedOcioConfig(path));
  const auto text = LoadEmbeddedAsset(kConfig).bytes;
  Write("broken.ocio", AsText(*text));
  EXPECT_FALSE(LoadEmbeddedOcioConfig(path));
}

TEST_F(TempDir, ConfigurationFromDiskLoads) {
  const std::string path = Write("small.ocio",
                                 "ocio_profile_version: 2.1\n"
                                 "roles:\n  default: lin\n  scene_linear: lin\n"
                                 "displays:\n  D:\n    - !<View> {name: V, colorspace: lin}\n"
                                 "colorspaces:\n  - !<ColorSpace> {name: lin}\n");
  OcioConstConfigPtr config = LoadEmbeddedOcioConfig(path);
  ASSERT_TRUE(config);
  EXPECT_EQ(config.get(), LoadEmbeddedOcioConfig(path).get());
}

// Regression: the default view transform was lost while loading, so scene
// to display conversions took a tone curve; 1.0 in Linear P3-D65 is 100 cd/m2
// on the PQ display (code 0.508078).
TEST(EmbeddedOcioConfig, KeepsTheDefaultViewTransform) {
  OcioConstConfigPtr config = LoadEmbeddedOcioConfig(kConfig);
  ASSERT_NE(config, nullptr);
  EXPECT_STREQ(config->getDefaultViewTransformName(), "Un-tone-mapped");
  float rgb[3] = {1.0f, 1.0f, 1.0f};
  config->getProcessor("Linear P3-D65", "ST2084-P3-D65 - Display")->getDefaultCPUProcessor()->applyRGB(rgb);
  EXPECT_NEAR(rgb[0], 0.508078f, 1e-5f);
}

TEST(EmbeddedOcioConfig, ResolvesEmbeddedLutNamesByFileName) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"RO3R_sRGB_Display.cube", "ocio/luts/RO3R_sRGB_Display.cube"},
      {"/somewhere/else/Rec709 Kodak 2383 D65.cube", "ocio/luts/Rec709 Kodak 2383 D65.cube"},
      {"luts/oetf_filmlight_tloge_to_linear.spi1d", "ocio/luts/oetf_filmlight_tloge_to_linear.spi1d"},
      {"ro3r_srgb_display.cube", ""},
      {"RO3R_sRGB_Display.cube ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveEmbeddedLutAssetName(c.path), c.expected) << c.path;
}

TEST_F(TempDir, RelativeNamesReadEmbeddedTablesAndUserFilesReadTheDisk) {
  const EmbeddedOcioConfigIO io;
  const auto embedded = LoadEmbeddedAsset("ocio/luts/RO3R_sRGB_Display.cube");
  EXPECT_EQ(io.getLutData("RO3R_sRGB_Display.cube"), *embedded.bytes);
  EXPECT_EQ(io.getFastLutFileHash("RO3R_sRGB_Display.cube"), embedded.sha256);
  // A user's file that happens to carry a built-in name is the user's file.
  const std::string user = Write("RO3R_sRGB_Display.cube", "LUT_3D_SIZE 2\n");
  EXPECT_EQ(AsText(io.getLutData(user)), "LUT_3D_SIZE 2\n");
  EXPECT_NE(io.getFastLutFileHash(user), embedded.sha256);
  EXPECT_EQ(io.getConfigData(), AsText(*LoadEmbeddedAsset(kConfig).bytes));
}

TEST_F(TempDir, UnreadableUserLutsAreUnavailable) {
  const EmbeddedOcioConfigIO io;
  const std::string empty = Write("empty.cube", "");
  fs::create_directories(dir_ / "folder.cube");
  for (const std::string& path : {std::string(), (dir_ / "missing.cube").string(), empty,
                                  (dir_ / "folder.cube").string()}) {
    EXPECT_EQ(ThrownMessage([&] { io.getLutData(path); }), kUnavailable) << path;
  }
  EXPECT_EQ(io.getFastLutFileHash(""), "");
  EXPECT_EQ(io.getFastLutFileHash((dir_ / "missing.cube").string()), "");
}

TEST_F(TempDir, UserLutHashFollowsSizeAndTime) {
  const EmbeddedOcioConfigIO io;
  const std::string path = Write("look.cube", "one");
  const std::string first = io.getFastLutFileHash(path);
  EXPECT_EQ(first.rfind(path + ":3:", 0), 0u) << first;
  Write("look.cube", "three");
  EXPECT_NE(io.getFastLutFileHash(path), first);
  const std::string second = io.getFastLutFileHash(path);
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_NE(io.getFastLutFileHash(path), second);
}

TEST(LutTextParser, ReadsTablesAndRejectsMalformedOnes) {
  ParsedLut lut;
  std::string error;
  ASSERT_TRUE(ParseLutText("a.cube",
                           "TITLE \"x\"\n# c\nLUT_1D_SIZE 2\nDOMAIN_MIN 0 0 -1\nDOMAIN_MAX 1 1 1\n"
                           "0 0 0\n1 1 1\n",
                           &lut, &error))
      << error;
  EXPECT_FALSE(lut.is3D);
  EXPECT_EQ(lut.size, 2u);
  EXPECT_EQ(lut.domainMin[2], -1.0);
  ASSERT_TRUE(ParseLutText("b.SPI1D", "Version 1\nFrom -0.5 2\nLength 3\nComponents 1\n{\n 0\n 0.5\n 1\n}\n", &lut,
                           &error))
      << error;
  EXPECT_EQ(lut.values, (std::vector<float>{0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1}));
  EXPECT_EQ(lut.domainMin[0], -0.5);
  EXPECT_EQ(lut.domainMax[0], 2.0);

  const char* bad[][2] = {
      {"c.cube", "LUT_3D_SIZE 2\n0 0 0\n"},                        // too few entries
      {"c.cube", "0 0 0\nLUT_3D_SIZE 2\n"},                        // data before size
      {"c.cube", "LUT_3D_SIZE 2\n" "0 0 x\n"},                     // not a number
      {"c.cube", "LUT_3D_SIZE 1\n0 0 0\n"},                        // lattice too small
      {"c.cube", "LUT_1D_SIZE 2\nDOMAIN_MIN 1 1 1\n0 0 0\n1 1 1\n"},  // empty domain
      {"c.spi1d", "Version 1\nFrom 0 1\nLength 3\n{\n0\n1\n}\n"},  // short
      {"c.spi1d", "Version 1\nFrom 0 1\nLength 2\n{\n0\n1\n"},     // unterminated
      {"c.3dl", "0 0 0\n"},                                        // unsupported form
  };
  for (const auto& b : bad) EXPECT_FALSE(ParseLutText(b[0], b[1], &lut, &error)) << b[1];
}

}  // namespace
}  // namespace vell

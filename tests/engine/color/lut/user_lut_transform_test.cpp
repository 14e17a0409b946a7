#include "engine/color/lut/user_lut_transform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
const std::string kConfig(kEmbeddedOcioConfigPath);

class UserLut : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }

  // A 2-point cube whose red output is R*G: trilinear gives 0.25 at
  // (0.5, 0.5, 0), tetrahedral 0.5, nearest 0 or 1.
  std::string ProductCube(const std::string& name) {
    std::string text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r) text += std::to_string(r * g) + " 0 0\n";
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }

  UserLutEntry Entry(const std::string& file, const std::string& interpolation = "tetrahedral") {
    return UserLutEntry{"user:abc", "Label", file, "ACEScg", "ACEScg", interpolation};
  }

  testing::TemporaryFolder scratch_{"vell-ulut"};

  fs::path dir_;
};

float RedAt(const UserLutTransform& t, cv::Vec3f rgb) {
  cv::Mat image(1, 1, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
  EXPECT_TRUE(ApplyUserLutCpuInPlace(t, image));
  return image.at<cv::Vec3f>(0, 0)[0];
}

TEST_F(UserLut, KeysNameIdSpacesAndRole) {
  const std::string file = ProductCube("look.cube");
  EXPECT_EQ(BuildUserLutTransform(kConfig, Entry(file), 1, "ACEScg", "sRGB - Display")->key,
            "userlut:user:abc|ACEScg|ACEScg|scene");
  UserLutEntry view = Entry(file);
  view.outputSpace = "sRGB - Display";
  EXPECT_EQ(BuildUserLutTransform(kConfig, view, 0, "ACEScg", "sRGB - Display")->key,
            "userlut:user:abc|ACEScg|sRGB - Display|view");
  UserLutEntry display{"d", "", file, "sRGB - Display", "sRGB - Display", ""};
  EXPECT_EQ(BuildUserLutTransform(kConfig, display, 2, "sRGB - Display", "sRGB - Display")->key,
            "userlut:d|sRGB - Display|sRGB - Display|display");
}

TEST_F(UserLut, InterpolationFollowsTheEntryText) {
  const std::string file = ProductCube("product.cube");
  struct Case {
    const char* text;
    float red;
  };
  // OCIO's CPU path samples a nearest 3D table with trilinear weights, which
  // still tells it apart from the tetrahedral default.
  const Case cases[] = {{"tetrahedral", 0.5f}, {"Linear", 0.5f}, {"", 0.5f},
                        {"linear", 0.25f},     {"best", 0.5f},   {"nearest", 0.25f}};
  for (const Case& c : cases) {
    auto t = BuildUserLutTransform(kConfig, Entry(file, c.text), 1, "ACEScg", "sRGB - Display");
    EXPECT_NEAR(RedAt(*t, {0.5f, 0.5f, 0.0f}), c.red, 1e-5f) << c.text;
  }
}

TEST_F(UserLut, UserFileWithABuiltInNameIsTheUsersFile) {
  const std::string file = ProductCube("Rec709 Kodak 2383 D65.cube");
  auto t = BuildUserLutTransform(kConfig, Entry(file), 1, "ACEScg", "sRGB - Display");
  EXPECT_NEAR(RedAt(*t, {1.0f, 1.0f, 0.0f}), 1.0f, 1e-5f);
  EXPECT_NEAR(RedAt(*t, {1.0f, 0.0f, 0.0f}), 0.0f, 1e-5f);
}

TEST_F(UserLut, UnusableFilesAndSpacesThrow) {
  fs::create_directories(dir_ / "dir.cube");
  std::ofstream(dir_ / "empty.cube").flush();
  std::ofstream(dir_ / "garbage.cube") << "not a lut\n";
  for (const std::string& file : {std::string(), (dir_ / "missing.cube").string(), (dir_ / "dir.cube").string(),
                                  (dir_ / "empty.cube").string()}) {
    try {
      BuildUserLutTransform(kConfig, Entry(file), 1, "ACEScg", "sRGB - Display");
      ADD_FAILURE() << file;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "OCIO LUT is unavailable from embedded or user assets");
    }
  }
  EXPECT_THROW(BuildUserLutTransform(kConfig, Entry((dir_ / "garbage.cube").string()), 1, "ACEScg", "ACEScg"),
               std::exception);
  UserLutEntry badSpace = Entry(ProductCube("ok.cube"));
  badSpace.inputSpace = "No Such Space";
  EXPECT_THROW(BuildUserLutTransform(kConfig, badSpace, 1, "ACEScg", "sRGB - Display"), std::exception);
  EXPECT_THROW(BuildUserLutTransform("/missing.ocio", Entry(ProductCube("x.cube")), 1, "ACEScg", "ACEScg"),
               std::runtime_error);
}

}  // namespace
}  // namespace vell

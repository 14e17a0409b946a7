#include "project/json/input_color_recipe_json.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include <string>

namespace vell {
namespace {

const std::string kHexA(64, 'a');

QJsonObject Parse(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string RawObject(const std::string& whiteBalance, const std::string& gains, const std::string& extra = "") {
  return R"("raw":{"sha256":")" + kHexA + R"(","sourceDomain":"normalized_camera_rgb_v1","cameraMake":"Maker",)"
         R"("cameraModel":"Model","whiteBalance":")" + whiteBalance + R"(","fixedWb":)" + gains + extra + "}";
}

TEST(InputColorRecipeJson, ReaderRefusalsAndValidation) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // "" when read
  };
  const std::string head = R"({"version":1,"rgbReferral":"rendered_photo",)";
  const Case cases[] = {
      {"plain", R"({"version":1,"rgbReferral":"rendered_photo"})", ""},
      {"version 1.0", R"({"version":1.0,"rgbReferral":"transparency_scan"})", ""},
      {"unknown member", R"({"version":1,"rgbReferral":"rendered_photo","note":1})",
       "input_color_recipe_unknown_field"},
      {"unknown member wins over a bad version", R"({"version":"1","extra":true})",
       "input_color_recipe_unknown_field"},
      {"version as string", R"({"version":"1","rgbReferral":"rendered_photo"})", "input_color_recipe_version"},
      {"no version", R"({"rgbReferral":"rendered_photo"})", "input_color_recipe_version"},
      {"version 2", R"({"version":2,"rgbReferral":"rendered_photo"})", "input_color_recipe_version"},
      {"no referral", R"({"version":1})", "input_color_referral"},
      {"referral", R"({"version":1,"rgbReferral":"scan"})", "input_color_referral"},
      {"basis", head + R"("rawInversionBasis":true})", "input_color_raw_inversion_basis"},
      {"basis with raw", head + R"("rawInversionBasis":"camera_native_rgb",)" + RawObject("unity", "[1,1,1]") + "}",
       "input_color_native_rgb_conflicts_with_raw_icc"},
      {"metadata, unit gains", head + RawObject("metadata", "[1,1,1]") + "}", ""},
      {"metadata, unused gain", head + RawObject("metadata", "[1.2,1,1]") + "}",
       "input_icc_unused_white_balance_gain"},
      {"fixed gains", head + RawObject("fixed", "[1.2,1,0.9]") + "}", ""},
      {"gain 0.05", head + RawObject("fixed", "[0.05,1,1]") + "}", "input_icc_white_balance_gain"},
      {"gain 17", head + RawObject("metadata", "[1,17,1]") + "}", "input_icc_white_balance_gain"},
      {"two gains", head + RawObject("fixed", "[1,1]") + "}", "input_color_raw_binding"},
      {"four gains", head + RawObject("fixed", "[1,1,1,1]") + "}", "input_color_raw_binding"},
      {"string gain", head + RawObject("fixed", R"([1,"1",1])") + "}", "input_color_raw_binding"},
      {"unknown raw member", head + RawObject("unity", "[1,1,1]", R"(,"lens":"x")") + "}", "input_color_raw_binding"},
      {"white balance name", head + RawObject("auto", "[1,1,1]") + "}", "input_color_raw_binding"},
      {"raw not an object", head + R"("raw":[]})", "input_color_raw_binding"},
      {"upper-case raw hex",
       head + R"("raw":{"sha256":")" + std::string(64, 'A') +
           R"(","sourceDomain":"normalized_camera_rgb_v1","cameraMake":"","cameraModel":"M","whiteBalance":"unity",)"
           R"("fixedWb":[1,1,1]}})",
       "input_icc_raw_identity"},
      {"empty model",
       head + R"("raw":{"sha256":")" + kHexA +
           R"(","sourceDomain":"normalized_camera_rgb_v1","cameraMake":"","cameraModel":"","whiteBalance":"unity",)"
           R"("fixedWb":[1,1,1]}})",
       "input_icc_camera_condition"},
      {"rgb", head + R"("rgb":{"sha256":")" + kHexA + R"(","sourceDomain":"source_encoded_rgb_v1"}})", ""},
      {"rgb domain", head + R"("rgb":{"sha256":")" + kHexA + R"(","sourceDomain":"normalized_camera_rgb_v1"}})",
       "input_color_rgb_binding"},
      {"rgb unknown member",
       head + R"("rgb":{"sha256":")" + kHexA + R"(","sourceDomain":"source_encoded_rgb_v1","x":0}})",
       "input_color_rgb_binding"},
      {"lone surrogate in model",
       head + R"("raw":{"sha256":")" + kHexA +
           R"(","sourceDomain":"normalized_camera_rgb_v1","cameraMake":"","cameraModel":"\ud800","whiteBalance":"unity",)"
           R"("fixedWb":[1,1,1]}})",
       "input_color_raw_binding"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InputColorRecipe out;
    out.rgbReferral = 7;  // a marker: a failed read leaves the record alone
    std::string reason = "stale";
    const bool ok = ReadInputColorRecipeJson(Parse(k.text), &out, &reason);
    EXPECT_EQ(ok, std::string(k.reason).empty());
    EXPECT_EQ(reason, k.reason);
    if (!ok) {
      EXPECT_EQ(out.rgbReferral, 7u);
    }
  }
  std::string reason;
  EXPECT_FALSE(ReadInputColorRecipeJson(Parse("{}"), nullptr, &reason));
  EXPECT_EQ(reason, "input_color_recipe_missing_output");
}

TEST(InputColorRecipeJson, WriterFormsAndRoundTrip) {
  const std::optional<QJsonObject> plain = WriteInputColorRecipeJson(InputColorRecipe{});
  ASSERT_TRUE(plain);
  EXPECT_EQ(QJsonDocument(*plain).toJson(QJsonDocument::Compact).toStdString(),
            R"({"rgbReferral":"rendered_photo","version":1})");

  InputColorRecipe recipe;
  recipe.rgbReferral = kRgbReferralTransparencyScan;
  recipe.raw.emplace();
  recipe.raw->sha256 = kHexA;
  recipe.raw->cameraMake = "Z\xC3\xA9nith";
  recipe.raw->cameraModel = "Model";
  recipe.raw->whiteBalance = kInputWhiteBalanceFixed;
  recipe.raw->fixedWb = {1.1f, 1.0f, 0.7f};
  recipe.rgb.emplace();
  recipe.rgb->sha256 = std::string(64, 'b');
  const std::optional<QJsonObject> written = WriteInputColorRecipeJson(recipe);
  ASSERT_TRUE(written);
  const QJsonObject raw = written->value("raw").toObject();
  EXPECT_EQ(raw.value("sourceDomain").toString(), "normalized_camera_rgb_v1");
  EXPECT_EQ(raw.value("whiteBalance").toString(), "fixed");
  EXPECT_EQ(written->value("rgb").toObject().value("sourceDomain").toString(), "source_encoded_rgb_v1");
  EXPECT_FALSE(written->contains("rawInversionBasis"));
  // Through text and back: single-precision gains survive widening.
  const QJsonObject reparsed = QJsonDocument::fromJson(QJsonDocument(*written).toJson()).object();
  InputColorRecipe back;
  std::string reason;
  ASSERT_TRUE(ReadInputColorRecipeJson(reparsed, &back, &reason)) << reason;
  EXPECT_TRUE(InputColorRecipeEquals(back, recipe));

  recipe.raw->cameraModel.clear();
  EXPECT_FALSE(WriteInputColorRecipeJson(recipe));
}

}  // namespace
}  // namespace vell
